#pragma once
// Bounds the memory that OTLP/HTTP requests in flight hold together: their
// bodies as read from the wire and as decompressed. A request reserves what
// it is about to hold and gives it back when done; one that cannot reserve
// is answered 503 with Retry-After, which OTLP exporters retry. So a burst
// of large or compressed requests waits its turn instead of exhausting
// memory. Safe from any thread.

#include <cstddef>
#include <mutex>

namespace kelvra::ingest {

class RequestMemoryBudget {
 public:
  explicit RequestMemoryBudget(size_t capacity) : capacity_(capacity) {}

  // Bytes held by one request; given back when destroyed or shrunk.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
      other.bytes_ = 0;
    }
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { Shrink(0); }

    size_t bytes() const { return bytes_; }
    // Gives back everything above `bytes`.
    void Shrink(size_t bytes);

   private:
    friend class RequestMemoryBudget;
    Reservation(RequestMemoryBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    RequestMemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // Reserves `bytes`, or nothing (an empty reservation and false) when that
  // much is not free.
  bool TryReserve(size_t bytes, Reservation* out);
  // Reserves as much of `wanted` as is free, at least `minimum`; false when
  // not even that is free.
  bool TryReserveUpTo(size_t wanted, size_t minimum, Reservation* out);
  size_t in_use() const;

 private:
  void Release(size_t bytes);

  const size_t capacity_;
  mutable std::mutex mu_;
  size_t in_use_ = 0;
};

}  // namespace kelvra::ingest
