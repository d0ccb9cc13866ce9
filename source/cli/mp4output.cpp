// MP4 file writer: file type, media data as the pictures come, and the movie box at close.
#include "mp4output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>

using namespace ovra;

namespace {

const uint32_t TRACK_ID = 1;

// Box payloads are built in memory; begin() and end() bracket a box and fill in its size.
class BoxWriter
{
public:
    void u8(uint64_t v) { m_bytes.push_back((uint8_t)v); }
    void u16(uint64_t v) { u8(v >> 8); u8(v); }
    void u32(uint64_t v) { u16(v >> 16); u16(v); }
    void u64(uint64_t v) { u32(v >> 32); u32(v); }
    // A time field of a versioned box: 64 bits in version 1, 32 in version 0.
    void time(uint64_t v, int version) { version ? u64(v) : u32(v); }
    void zeros(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    void fourcc(const char* code) { m_bytes.insert(m_bytes.end(), code, code + 4); }
    void bytes(const uint8_t* data, size_t size) { m_bytes.insert(m_bytes.end(), data, data + size); }
    void bytes(const std::vector<uint8_t>& data) { bytes(data.data(), data.size()); }

    void begin(const char* type)
    {
        m_open.push_back(m_bytes.size());
        u32(0);
        fourcc(type);
    }
    // A full box: version and 24 bits of flags after the type.
    void beginFull(const char* type, int version, uint32_t flags)
    {
        begin(type);
        u32((uint32_t)version << 24 | flags);
    }
    void end()
    {
        const size_t start = m_open.back();
        m_open.pop_back();
        const uint32_t size = (uint32_t)(m_bytes.size() - start);
        for (int i = 0; i < 4; i++)
            m_bytes[start + i] = (uint8_t)(size >> (24 - 8 * i));
    }

    // The identity transformation of the movie and track headers.
    void matrix()
    {
        const uint32_t values[9] = { 0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000 };
        for (uint32_t v : values)
            u32(v);
    }

    const std::vector<uint8_t>& data() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    std::vector<size_t>  m_open;
};

// Length of the start code in front of a unit from the encoder (four or three bytes, or none).
size_t startCodeLength(const uint8_t* p, size_t size)
{
    if (size >= 4 && !p[0] && !p[1] && !p[2] && p[3] == 1)
        return 4;
    if (size >= 3 && !p[0] && !p[1] && p[2] == 1)
        return 3;
    return 0;
}

bool isParameterSet(int type) { return type >= 32 && type <= 34; }
bool isRandomAccessPoint(int type) { return type >= 16 && type <= 23; }

} // namespace

bool ovra::isMP4FileName(const char* fileName)
{
    const size_t length = strlen(fileName);
    return length > 4 && !strcasecmp(fileName + length - 4, ".mp4");
}

bool ovra::rateAsFraction(double rate, uint32_t& numerator, uint32_t& denominator)
{
    if (!(rate > 0) || rate > UINT32_MAX)
        return false;
    // Convergents of the continued fraction: the first that reproduces the rate is the simplest.
    uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double x = rate;
    for (int i = 0; i < 64; i++)
    {
        const double a = std::floor(x);
        if (a > UINT32_MAX)
            break;
        const uint64_t h2 = (uint64_t)a * h1 + h0, k2 = (uint64_t)a * k1 + k0;
        if (h2 > UINT32_MAX || k2 > UINT32_MAX)
            break;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        if (std::fabs((double)h1 / (double)k1 - rate) <= rate * 1e-12 || x == a)
            break;
        x = 1 / (x - a);
    }
    if (!k1 || !h1)
        return false;
    numerator = (uint32_t)h1;
    denominator = (uint32_t)k1;
    return true;
}

MP4Output::MP4Output(const char* fileName, double frameRate, uint64_t limit32)
    : m_file(fileName, std::ios::out | std::ios::binary | std::ios::trunc)
    , m_limit32(limit32)
    , m_timescale(0)
    , m_sampleDuration(0)
    , m_mdatStart(0)
    , m_writePos(0)
    , m_setsInSamples(false)
    , m_haveSPS(false)
    , m_closed(false)
{
    if (!m_file)
    {
        fail(strerror(errno));
        return;
    }
    uint32_t numerator, denominator;
    if (!rateAsFraction(frameRate, numerator, denominator))
    {
        fail("the frame rate has no fraction for MP4 timestamps");
        return;
    }
    // A timescale near 90 kHz, a whole multiple of the rate's numerator so every picture lasts a
    // whole number of units (30 fps: 90000 / 3000; 30000/1001: 90000 / 3003).
    uint64_t scale = std::max<uint64_t>(1, 90000 / numerator);
    if ((uint64_t)denominator * scale > UINT32_MAX)
        scale = 1;
    m_timescale = (uint32_t)(numerator * scale);
    m_sampleDuration = (uint32_t)(denominator * scale);

    BoxWriter head;
    head.begin("ftyp");
    head.fourcc("isom");
    head.u32(0x200);
    head.fourcc("isom");
    head.fourcc("iso2");
    head.fourcc("mp41");
    head.end();
    m_mdatStart = head.data().size();
    // A free box that close() turns into the media data box's 64-bit size when it needs one.
    head.u32(8);
    head.fourcc("free");
    head.u32(8);
    head.fourcc("mdat");
    m_file.write(reinterpret_cast<const char*>(head.data().data()), head.data().size());
    m_file.flush();
    if (!m_file)
    {
        fail(strerror(errno));
        return;
    }
    m_writePos = head.data().size();
    // The sizes are patched at close, so the output must allow seeking back.
    m_file.seekp(0, std::ios::beg);
    m_file.seekp((std::streamoff)m_writePos, std::ios::beg);
    if (!m_file)
        fail("an MP4 file must be a seekable file (use an .hevc name for pipes)");
}

bool MP4Output::fail(const std::string& why)
{
    if (m_error.empty())
        m_error = why;
    return false;
}

bool MP4Output::inSampleEntry(int type, const uint8_t* nal, size_t size)
{
    if (m_setsInSamples)
        return false;
    for (const ParameterSetNAL& set : m_parameterSets)
        if (set.type == type && set.bytes.size() == size && std::equal(set.bytes.begin(), set.bytes.end(), nal))
            return true;
    if (!m_samples.empty())
    {
        m_setsInSamples = true;
        return false;
    }
    m_parameterSets.push_back({ type, std::vector<uint8_t>(nal, nal + size) });
    return true;
}

bool MP4Output::write(const ovra_nal_t* nals, int count, const ovra_picture_t* picture)
{
    if (!m_error.empty())
        return false;
    BoxWriter sample;
    bool sync = false;
    for (int i = 0; i < count; i++)
    {
        const size_t skip = startCodeLength(nals[i].payload, nals[i].sizeBytes);
        const uint8_t* nal = nals[i].payload + skip;
        const size_t size = nals[i].sizeBytes - skip;
        if (size < 2)
            return fail("the encoder gave an empty NAL unit");
        const int type = nal[0] >> 1 & 0x3F;
        if (isParameterSet(type))
        {
            if (type == 33 && !m_haveSPS)
            {
                if (!parseSPS(nal, size, m_sps))
                    return fail("the encoder's sequence parameter set cannot be read");
                m_haveSPS = true;
            }
            if (inSampleEntry(type, nal, size))
                continue;
        }
        sync |= isRandomAccessPoint(type);
        sample.u32(size);
        sample.bytes(nal, size);
    }
    if (!picture)
        return sample.data().empty() || fail("the encoder gave picture data outside a picture");
    if (sample.data().empty())
        return fail("the encoder gave a picture without NAL units");

    m_file.write(reinterpret_cast<const char*>(sample.data().data()), sample.data().size());
    if (!m_file)
        return fail(strerror(errno));
    m_samples.push_back({ m_writePos, (uint32_t)sample.data().size(), picture->poc, sync });
    m_writePos += sample.data().size();
    return true;
}

std::vector<uint8_t> MP4Output::buildMovie() const
{
    const uint64_t n = m_samples.size();
    const uint64_t delta = m_sampleDuration;
    // Presentation follows the order counts; pictures shown before they are decoded (B pictures)
    // push every presentation time back by the largest such lead, and the edit list starts the
    // presentation at the first picture shown.
    int64_t lead = 0, firstPoc = n ? m_samples[0].poc : 0;
    for (uint64_t i = 0; i < n; i++)
    {
        lead = std::max<int64_t>(lead, (int64_t)i - m_samples[i].poc);
        firstPoc = std::min<int64_t>(firstPoc, m_samples[i].poc);
    }
    const uint64_t duration = n * delta;
    const uint64_t mediaStart = (uint64_t)(firstPoc + lead) * delta;
    const int timeVersion = duration > UINT32_MAX || mediaStart > UINT32_MAX ? 1 : 0;

    BoxWriter box;
    box.begin("moov");

    box.beginFull("mvhd", timeVersion, 0);
    box.time(0, timeVersion); // creation and modification times: not recorded
    box.time(0, timeVersion);
    box.u32(m_timescale);
    box.time(duration, timeVersion);
    box.u32(0x00010000); // rate 1.0
    box.u16(0x0100);     // volume 1.0
    box.zeros(10);
    box.matrix();
    box.zeros(24);
    box.u32(TRACK_ID + 1);
    box.end();

    box.begin("trak");
    box.beginFull("tkhd", timeVersion, 3); // enabled, in the movie
    box.time(0, timeVersion);
    box.time(0, timeVersion);
    box.u32(TRACK_ID);
    box.u32(0);
    box.time(duration, timeVersion);
    box.zeros(8);
    box.u16(0); // layer
    box.u16(0); // alternate group
    box.u16(0); // volume: a video track
    box.u16(0);
    box.matrix();
    box.u32((uint32_t)m_sps.width << 16);
    box.u32((uint32_t)m_sps.height << 16);
    box.end();

    if (mediaStart)
    {
        box.begin("edts");
        box.beginFull("elst", timeVersion, 0);
        box.u32(1);
        box.time(duration, timeVersion); // in the movie timescale, which is the media's
        box.time(mediaStart, timeVersion);
        box.u16(1); // rate 1.0
        box.u16(0);
        box.end();
        box.end();
    }

    box.begin("mdia");
    box.beginFull("mdhd", timeVersion, 0);
    box.time(0, timeVersion);
    box.time(0, timeVersion);
    box.u32(m_timescale);
    box.time(duration, timeVersion);
    box.u16(0x55C4); // language "und"
    box.u16(0);
    box.end();

    box.beginFull("hdlr", 0, 0);
    box.u32(0);
    box.fourcc("vide");
    box.zeros(12);
    const char handlerName[] = "VideoHandler";
    box.bytes(reinterpret_cast<const uint8_t*>(handlerName), sizeof(handlerName));
    box.end();

    box.begin("minf");
    box.beginFull("vmhd", 0, 1);
    box.zeros(8); // graphics mode copy, no colour
    box.end();
    box.begin("dinf");
    box.beginFull("dref", 0, 0);
    box.u32(1);
    box.beginFull("url ", 0, 1); // the media data is in this file
    box.end();
    box.end();
    box.end();

    box.begin("stbl");
    box.beginFull("stsd", 0, 0);
    box.u32(1);
    // 'hvc1' keeps every parameter set in the sample entry; 'hev1' when some travel in samples.
    box.begin(m_setsInSamples ? "hev1" : "hvc1");
    box.zeros(6);
    box.u16(1); // data reference index
    box.zeros(16);
    box.u16(m_sps.width);
    box.u16(m_sps.height);
    box.u32(0x00480000); // 72 dpi
    box.u32(0x00480000);
    box.u32(0);
    box.u16(1); // one picture per sample
    box.zeros(32); // compressor name: none
    box.u16(0x0018);
    box.u16(0xFFFF);
    box.begin("hvcC");
    box.bytes(buildHEVCConfig(m_sps, m_parameterSets, !m_setsInSamples));
    box.end();
    box.end();
    box.end();

    box.beginFull("stts", 0, 0);
    box.u32(n ? 1 : 0);
    if (n)
    {
        box.u32(n);
        box.u32(delta);
    }
    box.end();

    bool reordered = false;
    for (uint64_t i = 0; i < n; i++)
        reordered |= m_samples[i].poc + lead != (int64_t)i;
    if (reordered)
    {
        std::vector<std::pair<uint32_t, uint32_t>> runs; // count, offset
        for (uint64_t i = 0; i < n; i++)
        {
            const uint32_t offset = (uint32_t)((m_samples[i].poc + lead - (int64_t)i) * (int64_t)delta);
            if (!runs.empty() && runs.back().second == offset)
                runs.back().first++;
            else
                runs.push_back({ 1, offset });
        }
        box.beginFull("ctts", 0, 0);
        box.u32(runs.size());
        for (const auto& run : runs)
        {
            box.u32(run.first);
            box.u32(run.second);
        }
        box.end();
    }

    const uint64_t syncCount = std::count_if(m_samples.begin(), m_samples.end(), [](const Sample& s) { return s.sync; });
    if (syncCount != n)
    {
        box.beginFull("stss", 0, 0);
        box.u32(syncCount);
        for (uint64_t i = 0; i < n; i++)
            if (m_samples[i].sync)
                box.u32(i + 1);
        box.end();
    }

    // One sample per chunk: the chunk offsets are the sample offsets.
    box.beginFull("stsc", 0, 0);
    box.u32(n ? 1 : 0);
    if (n)
    {
        box.u32(1);
        box.u32(1);
        box.u32(1);
    }
    box.end();

    box.beginFull("stsz", 0, 0);
    box.u32(0);
    box.u32(n);
    for (const Sample& s : m_samples)
        box.u32(s.size);
    box.end();

    const bool wideOffsets = n && m_samples.back().offset > m_limit32;
    box.beginFull(wideOffsets ? "co64" : "stco", 0, 0);
    box.u32(n);
    for (const Sample& s : m_samples)
        wideOffsets ? box.u64(s.offset) : box.u32(s.offset);
    box.end();

    box.end(); // stbl
    box.end(); // minf
    box.end(); // mdia
    box.end(); // trak
    box.end(); // moov
    return box.data();
}

bool MP4Output::close()
{
    if (m_closed)
        return m_error.empty();
    m_closed = true;
    if (m_error.empty() && !m_haveSPS)
        fail("the encoder gave no sequence parameter set");
    if (!m_error.empty())
    {
        m_file.close();
        return false;
    }

    const std::vector<uint8_t> movie = buildMovie();
    m_file.write(reinterpret_cast<const char*>(movie.data()), movie.size());

    // The media data box runs from behind the free box to the movie box.
    BoxWriter header;
    const uint64_t mdatSize = m_writePos - (m_mdatStart + 8);
    if (mdatSize > m_limit32)
    {
        header.u32(1);
        header.fourcc("mdat");
        header.u64(mdatSize + 8); // the 64-bit size field takes the free box's place
        m_file.seekp((std::streamoff)m_mdatStart, std::ios::beg);
    }
    else
    {
        header.u32(mdatSize);
        m_file.seekp((std::streamoff)(m_mdatStart + 8), std::ios::beg);
    }
    m_file.write(reinterpret_cast<const char*>(header.data().data()), header.data().size());
    m_file.close();
    if (!m_file)
        return fail(strerror(errno));
    return true;
}
