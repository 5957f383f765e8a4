// An immutable text shared between threads by a reference count, the count and the characters in
// one allocation: the tables hold a hundred thousand record texts and every answer shares them, so
// a text costs its characters, 16 bytes and a pointer, where a shared `std::string` costs a control
// block, a string and a second allocation for its characters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace kavori {

class SharedText {
 public:
  SharedText() = default;
  // A copy of `text`.
  explicit SharedText(std::string_view text) {
    void* memory = ::operator new(sizeof(Block) + text.size());
    block_ = new (memory) Block{{1}, text.size()};
    if (!text.empty()) std::memcpy(chars(), text.data(), text.size());
  }
  SharedText(const SharedText& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedText() {
    if (block_ != nullptr && block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
  }

  explicit operator bool() const { return block_ != nullptr; }
  std::string_view operator*() const {
    return block_ == nullptr ? std::string_view() : std::string_view(chars(), block_->size);
  }
  // `text->size()` and the like, as for a pointer to a string.
  struct Arrow {
    std::string_view view;
    const std::string_view* operator->() const { return &view; }
  };
  Arrow operator->() const { return Arrow{**this}; }

  // The same shared text, not merely equal characters.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.block_ == b.block_; }

 private:
  struct Block {
    std::atomic<std::size_t> count;
    std::size_t size;
  };
  char* chars() const { return reinterpret_cast<char*>(block_ + 1); }

  Block* block_ = nullptr;
};

}  // namespace kavori
