#pragma once
// A growable byte buffer for whole JSON documents.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qv::core::json {

// Grows in place through the kernel's page remapping instead of allocating a larger block and
// copying: state.json can run to tens of megabytes and is written every minute, and a copying
// growth would briefly hold the old and the new block (up to three times the text) in memory.
// Pages that are reserved but never written cost no memory. A small document (the status events,
// up to 64 KiB) stays in an ordinary heap block: a mapping of its own would cost more than writing it.
class OutputBuffer {
public:
    OutputBuffer() = default;
    ~OutputBuffer();
    OutputBuffer(OutputBuffer&& other) noexcept;
    OutputBuffer& operator=(OutputBuffer&& other) noexcept;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void append(std::string_view bytes) {
        if (capacity_ - size_ < bytes.size()) grow(bytes.size());
        if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void push_back(char c) {
        if (capacity_ == size_) grow(1);
        data_[size_++] = c;
    }
    // Room for at least `n` more bytes at the end, to be committed with commit().
    char* tail(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_ + size_;
    }
    void commit(std::size_t n) { size_ += n; }

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    // Throws std::bad_alloc when the system has no memory left, like the standard containers.
    void grow(std::size_t extra);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace qv::core::json
