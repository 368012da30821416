// The bit packer and bit reader: bit order, block writes and reads with small buffers, short
// writes and reads that end early, fail or deliver less than asked.
#include <gtest/gtest.h>

#include <kevo/filter.h>

#include <vector>

#include "support/reference_coder.h"
#include "coder/coder_state.h"
#include "coder_test_support.h"

namespace {

using BitIoTest = coder_test::CoderTest;

// Successive values differ by 37 modulo 256, so a lost, repeated or swapped neighbour shows up in
// a comparison. The sequence starts 0xB1, 0xD6, 0xFB, 0x20, 0x45.
std::vector<uint8_t> patternBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 0xB1);
    return bytes;
}

// Stops at the first bit that fails and returns its status, so the remaining bits of that byte are
// never offered to the packer.
int32_t putByte(kevo::CoderState* state, uint8_t byte) {
    for (int b = 7; b >= 0; --b) {
        const int32_t status = kevo::putBit(state, (byte >> b) & 1);
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

TEST_F(BitIoTest, PutBitPacksMostSignificantBitFirst) {
    auto state = makeEncoder("out", 16);
    for (int bit : {1, 0, 1, 1, 0, 0, 0, 1}) ASSERT_EQ(kevo::putBit(state.get(), bit), STATUS_OK);
    EXPECT_EQ(state->ioBuffer[0], 0xB1);
    EXPECT_EQ(state->ioPos, 1u);
    EXPECT_EQ(state->bitMask, 0x80);
    // Any non-zero value is a 1; an incomplete byte stays in bitByte.
    for (int bit : {-1, 0, 2, 0x100, 0, 0, 0}) ASSERT_EQ(kevo::putBit(state.get(), bit), STATUS_OK);
    EXPECT_EQ(state->ioPos, 1u);
    EXPECT_EQ(state->bitByte, 0xB0);
    EXPECT_EQ(state->bitMask, 0x01);
    EXPECT_EQ(kernel::counters().writes, 0);
}

// A full buffer is written only when the next complete byte needs room, so every write carries
// exactly bufferSize bytes.
TEST_F(BitIoTest, FullBufferIsWrittenWhenTheNextByteNeedsRoom) {
    for (uint32_t size : {1u, 2u, 3u, 4u, 7u}) {
        for (size_t count : {0u, 1u, 4u, 5u, 8u, 9u, 21u}) {
            restart();
            const std::vector<uint8_t> bytes = patternBytes(count);
            auto state = makeEncoder("out", size);
            for (uint8_t byte : bytes) ASSERT_EQ(putByte(state.get(), byte), STATUS_OK);
            // A buffer that is exactly full has not been written yet, hence count - 1. With size
            // 4, 8 bytes give 7 / 4 = 1 write and leave 4 bytes buffered, while 9 bytes give 2
            // writes and leave 1. Zero is handled apart because count - 1 would wrap around in
            // size_t.
            const size_t writes = count == 0 ? 0 : (count - 1) / size;
            const std::vector<uint32_t> sizes = kernel::writeSizes();
            ASSERT_EQ(sizes.size(), writes) << "size " << size << " count " << count;
            for (uint32_t s : sizes) EXPECT_EQ(s, size);
            ASSERT_EQ(state->ioPos, count - writes * size);
            const std::vector<uint8_t> written = fileBytes("out");
            EXPECT_EQ(written, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(writes * size)));
            // Together with the file contents this accounts for each byte once: whatever has not
            // reached the file must still be in the buffer, in order.
            EXPECT_EQ(std::vector<uint8_t>(state->ioBuffer, state->ioBuffer + state->ioPos),
                      std::vector<uint8_t>(bytes.begin() + static_cast<long>(writes * size), bytes.end()));
        }
    }
}

TEST_F(BitIoTest, ShortWriteFailsTheBitThatCompletesTheByte) {
    // All three results are below the 4 bytes asked for, so a positive count must count as a
    // failure just as 0 does.
    for (int32_t reported : {3, 0, 1}) {
        restart();
        kernel::faults().shortWrite = 1;
        kernel::faults().shortWriteResult = reported;
        auto state = makeEncoder("out", 4);
        const std::vector<uint8_t> bytes = patternBytes(5);
        for (size_t i = 0; i < 4; ++i) ASSERT_EQ(putByte(state.get(), bytes[i]), STATUS_OK);
        // The first four bytes fill the buffer without a write, and seven more bits fit in
        // bitByte. Only the eighth bit needs room in the buffer, so the write and its error fall
        // on that call.
        for (int b = 7; b >= 1; --b) ASSERT_EQ(kevo::putBit(state.get(), (bytes[4] >> b) & 1), STATUS_OK);
        EXPECT_EQ(kevo::putBit(state.get(), bytes[4] & 1), STATUS_FILE_WRITE) << "reported " << reported;
        // A single entry shows that the missing bytes are not asked for again in a second write.
        EXPECT_EQ(kernel::writeSizes(), std::vector<uint32_t>{4});
    }
}

TEST_F(BitIoTest, GetBitTakesBytesMostSignificantBitFirst) {
    const std::vector<uint8_t> bytes = {0xB1, 0x5A, 0xFF};
    auto state = makeDecoder("in", bytes, 16);
    int bit = -1;
    ASSERT_EQ(kevo::getBit(state.get(), &bit), STATUS_OK);
    EXPECT_EQ(bit, 1);
    // The request is for the whole buffer although the file holds 3 bytes; ioCount then records
    // what really arrived.
    EXPECT_EQ(kernel::readSizes(), std::vector<uint32_t>{16});
    EXPECT_EQ(state->ioCount, 3u);
    std::vector<int> bits = {bit};
    for (int i = 1; i < 8; ++i) {
        ASSERT_EQ(kevo::getBit(state.get(), &bit), STATUS_OK);
        bits.push_back(bit);
    }
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 1, 0, 0, 0, 1}));
    // ioPos moves when a byte is taken from the buffer, not when its bits are used up. It is
    // therefore already 1 after the first bit of 0xB1 and becomes 2 with the ninth bit, the
    // leading 0 of 0x5A.
    EXPECT_EQ(state->ioPos, 1u);
    ASSERT_EQ(kevo::getBit(state.get(), &bit), STATUS_OK);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(state->ioPos, 2u);
    EXPECT_EQ(kernel::counters().reads, 1);
}

// Every byte of a read is used before the next read, whatever the read delivered, and only the
// read after the last byte gives 0 and fails.
TEST_F(BitIoTest, ReadsBlocksAndUsesShortReadsUp) {
    const std::vector<uint8_t> bytes = patternBytes(11);
    for (uint32_t size : {1u, 2u, 3u, 5u, 16u}) {
        // A chunk of 0 leaves reads uncapped; 1 and 2 limit what one read delivers, even when the
        // buffer has room for more.
        for (int32_t chunk : {0, 1, 2}) {
            restart();
            kernel::faults().readChunk = chunk;
            auto state = makeDecoder("in", bytes, size);
            std::vector<uint8_t> got(bytes.size());
            for (size_t i = 0; i < bytes.size() * 8; ++i) {
                int bit = -1;
                ASSERT_EQ(kevo::getBit(state.get(), &bit), STATUS_OK) << "bit " << i;
                got[i / 8] = static_cast<uint8_t>(got[i / 8] | (bit << (7 - i % 8)));
            }
            EXPECT_EQ(got, bytes);
            // The number of reads is the byte count divided by the bytes per read, rounded up.
            // Size 5 with chunk 2 delivers 2 at a time, so 11 bytes take (11 + 1) / 2 = 6 reads;
            // uncapped, size 5 takes 3.
            const uint32_t perRead = chunk > 0 ? std::min(size, static_cast<uint32_t>(chunk)) : size;
            const int64_t reads = static_cast<int64_t>((bytes.size() + perRead - 1) / perRead);
            EXPECT_EQ(kernel::counters().reads, reads) << "size " << size << " chunk " << chunk;
            for (uint32_t asked : kernel::readSizes()) EXPECT_EQ(asked, size);
            int bit = -1;
            EXPECT_EQ(kevo::getBit(state.get(), &bit), STATUS_FILE_READ);
            EXPECT_EQ(kernel::counters().reads, reads + 1);
        }
    }
}

TEST_F(BitIoTest, FailedReadGivesFileReadWhenTheNextByteIsNeeded) {
    struct Case {
        int32_t result;  // what the second read reports
        int32_t status;  // of the 17th bit
    };
    for (const Case& c : {Case{-1, STATUS_FILE_READ}, Case{0, STATUS_FILE_READ}, Case{1, STATUS_OK}}) {
        restart();
        kernel::faults().failRead = 2;
        kernel::faults().failReadResult = c.result;
        auto state = makeDecoder("in", patternBytes(4), 2);
        int bit = -1;
        // Two buffered bytes cover exactly 16 bits, so the second read, the one with the fault,
        // happens on the 17th bit and must not be noticed earlier.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(kevo::getBit(state.get(), &bit), STATUS_OK);
        EXPECT_EQ(kevo::getBit(state.get(), &bit), c.status) << "read reports " << c.result;
        if (c.status == STATUS_OK) {
            EXPECT_EQ(state->ioCount, 1u);
            // One delivered byte is enough to go on: the bit is the top bit of the third pattern
            // byte, 0xFB, so 1.
            EXPECT_EQ(bit, patternBytes(4)[2] >> 7);
        }
    }
}

} // namespace
