#include <qv/json_output_buffer.h>

#include <sys/mman.h>

#include <new>
#include <utility>

namespace qv::core::json {
namespace {

constexpr std::size_t initial_capacity = 64 * 1024;

}  // namespace

OutputBuffer::~OutputBuffer() {
    if (data_) ::munmap(data_, capacity_);
}

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void OutputBuffer::grow(std::size_t extra) {
    std::size_t wanted = capacity_ ? capacity_ : initial_capacity;
    while (wanted - size_ < extra) {
        if (wanted > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
        wanted *= 2;
    }
    void* block;
    if (data_) {
        block = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    } else {
        block = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (block == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(block);
    capacity_ = wanted;
}

}  // namespace qv::core::json
