#include "row_pump.h"

#include <kevo/kevo.h>

#include <cstring>

namespace kevo_vips {

RowPump::RowPump(const uint8_t* data, size_t size, int32_t width)
    : data_(data), size_(size), rowBytes_((static_cast<size_t>(width) + 7) / 8), ring_(RING_ROWS * rowBytes_) {}

RowPump::~RowPump() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RowPump::run() {
    const int status = kevoDecodeRows(data_, size_, take, this, nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        status_ = status;
    }
    changed_.notify_all();
}

// On the decode's thread: waits for room in the ring, or for the reader to leave.
int RowPump::take(void* user, int32_t, const uint8_t* packed, size_t rowBytes) {
    auto& pump = *static_cast<RowPump*>(user);
    std::unique_lock lock(pump.mutex_);
    pump.changed_.wait(lock, [&] { return pump.stopping_ || pump.count_ < RING_ROWS; });
    if (pump.stopping_) return KEVO_ERROR_CALLBACK;
    const size_t slot = (pump.first_ + pump.count_) % RING_ROWS;
    std::memcpy(pump.ring_.data() + slot * pump.rowBytes_, packed, rowBytes);
    ++pump.count_;
    lock.unlock();
    pump.changed_.notify_all();
    return KEVO_CONTINUE;
}

int RowPump::next(uint8_t* packed) {
    std::unique_lock lock(mutex_);
    if (!started_) {
        started_ = true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) { // no thread to be had
            finished_ = true;
            status_ = KEVO_ERROR_NO_MEMORY;
        }
    }
    changed_.wait(lock, [&] { return count_ > 0 || finished_; });
    if (count_ == 0) return status_;
    std::memcpy(packed, ring_.data() + first_ * rowBytes_, rowBytes_);
    first_ = (first_ + 1) % RING_ROWS;
    --count_;
    lock.unlock();
    changed_.notify_all();
    return KEVO_OK;
}

} // namespace kevo_vips
