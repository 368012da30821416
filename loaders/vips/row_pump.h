// Packed rows of a top-down page handed from kevoDecodeRows, which pushes them, to a reader
// that pulls them in order: the decode runs on a thread of its own, which waits whenever the
// reader is a ring of rows behind, so a page of any height costs that ring and no more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kevo_vips {

class RowPump {
public:
    // The file's bytes stay the caller's and must outlive the pump.
    RowPump(const uint8_t* data, size_t size, int32_t width);
    ~RowPump(); // stops the decode, if it still runs, and waits for its thread
    RowPump(const RowPump&) = delete;
    RowPump& operator=(const RowPump&) = delete;

    // The next row into `packed` ((width + 7) / 8 bytes): KEVO_OK, or the decode's status
    // when it ended before giving another (KEVO_OK too when every row was given). The decode
    // starts with the first call.
    int next(uint8_t* packed);

private:
    static int take(void* user, int32_t row, const uint8_t* packed, size_t rowBytes);
    void run();

    static constexpr size_t RING_ROWS = 64;
    const uint8_t* data_;
    size_t size_;
    size_t rowBytes_;
    std::vector<uint8_t> ring_;
    size_t first_ = 0; // the ring's oldest row
    size_t count_ = 0; // rows in the ring
    bool started_ = false;
    bool finished_ = false; // the decode returned
    bool stopping_ = false; // the reader is gone
    int status_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

} // namespace kevo_vips
