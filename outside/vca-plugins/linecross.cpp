// A line-crossing analysis: an alarm for every frame in which the centre of an object of the
// metadata's layer 0 passes from one side of a configured line to the other, within the line's
// ends. The alarm is raised at that frame's time and ends with the next frame.
//
// Configuration: a VCA configuration blob whose format id is the algorithm (family 0x00A1) and
// whose kind-20 records are the lines.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vca/config.h"
#include "vca/layerdecoder.h"
#include "vca/object.h"
#include "vca/vcaplugin.h"
#include "vca/vcatime.h"

namespace {

constexpr std::uint32_t kFamily = 0x00A10000;
constexpr std::uint32_t kAlgorithm = 0x00A10001;

struct Point {
    std::int64_t x = 0, y = 0;
};
struct Line {
    std::uint16_t id = 0;
    Point a, b;
};

std::int64_t Cross(Point o, Point p, Point q)
{
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
}
int Side(std::int64_t v)
{
    return v >= 0 ? 1 : -1;
}

// From `from` to `to` the centre changes sides of the line, and the move meets it between its ends.
bool Crosses(const Line& line, Point from, Point to)
{
    if (Side(Cross(line.a, line.b, from)) == Side(Cross(line.a, line.b, to)))
        return false;
    const std::int64_t ea = Cross(from, to, line.a), eb = Cross(from, to, line.b);
    return (ea <= 0 && eb >= 0) || (ea >= 0 && eb <= 0);
}

double SecondsOf(vca::VcaTime t)
{
    return static_cast<double>(t.Ticks()) / vca::VcaTime::kTicksPerSecond;
}

class LineCrossing final : public vca::VcaUiPlugin {
public:
    void Destroy(std::int32_t flags) override
    {
        if (flags & 1)
            delete this;
        else
            this->~LineCrossing();
    }
    std::int32_t Configure(std::int32_t, std::int32_t, std::int32_t) override { return 1; }

    std::int32_t SetAlgorithm(std::uint32_t algorithm, const std::uint8_t* configuration, std::uint32_t length) override
    {
        if ((algorithm & 0xFFFF0000u) != kFamily)
            return 0;
        m_lines.clear();
        vca::C_VCAConfigDecoder decoder;
        if (configuration && length > 4 && decoder.BeginRead(vca::C_ZLMBitStream(configuration, length)))
            for (; decoder.HasRecord(); decoder.NextRecord()) {
                vca::VcaLine l;
                if (decoder.GetRecordKind() == 20 && decoder.GetRecord20(&l))
                    m_lines.push_back({l.id, {l.x[0], l.y[0]}, {l.x[1], l.y[1]}});
            }
        return 1;
    }

    std::int32_t SetAlarmCallback(vca::VcaAlarmCallback callback, void* context) override
    {
        m_callback = callback;
        m_context = context;
        return 1;
    }

    std::int32_t ProcessData(std::uint32_t timeLow, std::uint32_t timeHigh, const std::uint8_t* payload,
                             std::uint32_t length, const std::uint8_t* packet) override
    {
        const vca::VcaTime time = vca::VcaTime::FromWords(timeHigh, timeLow);
        if (!payload || !packet) {
            EndAlarm(time);
            return 1;
        }
        // A new frame ends the alarm of the one before.
        if (m_alarm && time > m_alarmStart)
            EndAlarm(time);
        const auto header = static_cast<std::uint32_t>(payload - packet);
        // Each packet is decoded on its own; the decoder's space and the shape are reused, as
        // clearing them for every packet and object cost more than the decoding.
        vca::C_ZLMLayerDecoder_RTP decoder(
            vca::C_ZLMBitStream(m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size())));
        decoder.ReadPacket(vca::C_ZLMBitStream(packet, header + length));
        std::string crossed;
        for (; decoder.HasUnit(); decoder.NextUnit()) {
            if (decoder.GetTag() != vca::ZLM_ObjectTag || decoder.GetLayer() != 0)
                continue;
            vca::C_ZLMObjectDecoder object;
            if (!object.ReadObject(decoder.GetPayload()))
                continue;
            vca::C_ZLMShape& shape = m_shape;
            bool found = false;
            for (; object.HasProperty() && !found; object.NextProperty())
                found = object.GetShape(&shape);
            if (!found)
                continue;
            const Point now{shape.centerX, shape.centerY};
            const std::uint32_t id = object.GetObjectId();
            const auto last = m_positions.find(id);
            if (last != m_positions.end() && last->second.time < time)
                for (const Line& line : m_lines)
                    if (Crosses(line, last->second.at, now)) {
                        char text[64];
                        std::snprintf(text, sizeof text, "%sobject %u crossed line %u", crossed.empty() ? "" : ", ", id,
                                      line.id);
                        crossed += text;
                    }
            if (last == m_positions.end() || last->second.time < time)
                m_positions[id] = {now, time};
        }
        if (!crossed.empty())
            RaiseAlarm(time, crossed);
        return 1;
    }

    std::int32_t GetOption(const char* name, char* buffer, std::int32_t size) override
    {
        if (!name || !buffer || size <= 0)
            return 0;
        std::string value;
        if (std::strcmp(name, "alarmStateInfo") == 0) {
            if (!m_hasAlarm)
                return 0;
            char numbers[96];
            std::snprintf(numbers, sizeof numbers, "<alarm><start>%.4f</start><end>%.4f</end>", SecondsOf(m_alarmStart),
                          m_alarm ? 0.0 : SecondsOf(m_alarmEnd));
            value = std::string(numbers) + "<text>" + m_text + "</text></alarm>";
        } else if (std::strcmp(name, "info") == 0) {
            value = "layer = '0'";
        } else {
            return 0;
        }
        if (value.size() + 1 > static_cast<std::size_t>(size))
            return 0;
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return static_cast<std::int32_t>(value.size());
    }

private:
    vca::C_ZLMShape m_shape;
    struct Seen {
        Point at;
        vca::VcaTime time;
    };

    void RaiseAlarm(vca::VcaTime time, const std::string& text)
    {
        m_alarm = m_hasAlarm = true;
        m_alarmStart = time;
        m_text = text;
        if (m_callback)
            m_callback(m_context, time.Low(), time.High(), 1);
    }
    void EndAlarm(vca::VcaTime time)
    {
        if (!m_alarm)
            return;
        m_alarm = false;
        m_alarmEnd = time;
        if (m_callback)
            m_callback(m_context, time.Low(), time.High(), 0);
    }

    std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(8192);
    std::vector<Line> m_lines;
    std::map<std::uint32_t, Seen> m_positions;
    vca::VcaAlarmCallback m_callback = nullptr;
    void* m_context = nullptr;
    bool m_alarm = false, m_hasAlarm = false;
    vca::VcaTime m_alarmStart, m_alarmEnd;
    std::string m_text;
};

const std::uint32_t kAlgorithms[] = {kAlgorithm, 0};
const char kName[] = "line crossing";
const vca::VcaPluginEntry kPlugins[] = {{kName, kAlgorithm, 1, nullptr}, {nullptr, 0, 0, nullptr}};

} // namespace

extern "C" {

__attribute__((visibility("default"))) const std::uint32_t* getSupportedAlgorithms()
{
    return kAlgorithms;
}

__attribute__((visibility("default"))) const vca::VcaPluginEntry* getSupportedPlugins(std::int32_t)
{
    return kPlugins;
}

__attribute__((visibility("default"))) vca::VcaUiPlugin* createUiPlugin(const char*, const char*, std::int32_t, void*)
{
    return new LineCrossing;
}

__attribute__((visibility("default"))) vca::VcaUiPlugin* createUiPluginV2(const char*, const char*, std::int32_t, void*,
                                                                          std::int32_t)
{
    return new LineCrossing;
}
}
