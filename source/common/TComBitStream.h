// Bit sinks: the abstract sink that header, arithmetic and SEI writers write into, the byte-storing
// stream and the counter that only measures lengths.
#ifndef OVRA_TCOMBITSTREAM_H
#define OVRA_TCOMBITSTREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovra {

class TComBitIf
{
public:
    virtual void writeAlignOne() {}
    virtual void writeAlignZero() {}
    // Appends the low `count` bits of `value` (1..32), most significant first. `value` has no
    // bits set above bit count - 1.
    virtual void write(uint32_t value, uint32_t count) = 0;
    virtual void resetBits() = 0;
    virtual int32_t getNumberOfWrittenBits() const = 0;
    virtual ~TComBitIf() {}

    // byte_alignment(): one 1-bit, then zero bits up to the next byte boundary.
    void writeByteAlignment()
    {
        write(1, 1);
        writeAlignZero();
    }
};

class TComOutputBitstream : public TComBitIf
{
public:
    TComOutputBitstream();
    ~TComOutputBitstream() override;
    TComOutputBitstream(const TComOutputBitstream&) = delete;
    TComOutputBitstream& operator=(const TComOutputBitstream&) = delete;

    void write(uint32_t value, uint32_t count) override;
    void writeAlignOne() override;
    void writeAlignZero() override;
    void resetBits() override {}
    int32_t getNumberOfWrittenBits() const override
    {
        return (int32_t)(m_bytes->size() * 8 + m_heldBitCount);
    }

    // Empties the stream for reuse; the byte vector keeps its capacity.
    void clear();

    // Completed bytes only; held bits are not included.
    uint8_t* getByteStream() const { return m_bytes->data(); }
    uint32_t getByteStreamLength() const { return (uint32_t)m_bytes->size(); }
    std::vector<uint8_t>& getFIFO() { return *m_bytes; }

    // Appends every written bit of `src`; this stream need not be byte aligned.
    void addSubstream(const TComOutputBitstream& src);

    // Number of emulation prevention bytes that escaping this payload inserts (the trailing
    // 0x03 after a final zero byte is not counted).
    uint32_t countStartCodeEmulations() const;

private:
    std::vector<uint8_t>* m_bytes;
    uint32_t m_heldBitCount;  // 0..7
    uint8_t  m_heldBits;      // left-aligned: the earliest held bit is bit 7
};

// Emulation prevention: copies `size` payload bytes to `out`, inserting the byte 0x03 wherever two
// zero bytes are followed by a byte of value 0 to 3; returns the number of bytes inserted. With no
// `out` it only counts.
uint32_t escapeEmulations(const uint8_t* payload, size_t size, std::vector<uint8_t>* out);

class TComBitCounter : public TComBitIf
{
public:
    void write(uint32_t, uint32_t count) override { m_bitCount += count; }
    void resetBits() override { m_bitCount = 0; }
    int32_t getNumberOfWrittenBits() const override { return (int32_t)m_bitCount; }

private:
    uint32_t m_bitCount = 0;
};

} // namespace ovra

#endif // OVRA_TCOMBITSTREAM_H
