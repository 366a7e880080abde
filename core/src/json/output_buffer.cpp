#include <qv/json_output_buffer.h>

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace qv::core::json {
namespace {

// A block of at most this capacity is an ordinary heap block; a larger one is mapped pages. So a
// capacity tells which of the two a block is.
constexpr std::size_t heap_limit = 64 * 1024;
constexpr std::size_t first_capacity = 1024;

void release(char* data, std::size_t capacity) {
    if (!data) return;
    if (capacity > heap_limit) {
        ::munmap(data, capacity);
    } else {
        std::free(data);
    }
}

}  // namespace

OutputBuffer::~OutputBuffer() { release(data_, capacity_); }

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
    if (this != &other) {
        release(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void OutputBuffer::grow(std::size_t extra) {
    std::size_t wanted = capacity_ ? capacity_ : first_capacity;
    while (wanted - size_ < extra) {
        if (wanted > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
        wanted *= 2;
    }
    void* block;
    if (wanted <= heap_limit) {
        block = std::realloc(data_, wanted);
        if (!block) throw std::bad_alloc();
    } else if (capacity_ > heap_limit) {
        block = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
        if (block == MAP_FAILED) throw std::bad_alloc();
    } else {
        // The one copy: at most the heap block's 64 KiB, into the first mapped block.
        block = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        if (size_ > 0) std::memcpy(block, data_, size_);
        std::free(data_);
    }
    data_ = static_cast<char*>(block);
    capacity_ = wanted;
}

}  // namespace qv::core::json
