// The camera's serial line: a terminal device opened raw with the plug-in's line settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <termios.h>

namespace ptzhost {

struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;

    // "9600,8E1": baud rate, data bits 5..8, parity N/E/O, stop bits 1 or 2.
    static std::optional<LineSettings> Parse(std::string_view text);
    bool operator==(const LineSettings&) const = default;
};

// "9600,8E1"
std::string ToString(const LineSettings& settings);
inline void PrintTo(const LineSettings& settings, std::ostream* os)
{
    *os << ToString(settings);
}

// `t` made raw with `settings`: no translation of bytes, no flow control, no echo; false for a
// baud rate the terminal layer has no code for.
bool SetRaw(termios& t, const LineSettings& settings);

// The text of the first <settings> element of a capability document, or nothing.
std::optional<std::string> SettingsText(std::string_view capabilities);

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens `device` and sets it raw with `settings`; false with the reason in `error`.
    bool Open(const std::string& device, const LineSettings& settings, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Writes all of `bytes` and waits until they have left; false when the line fails.
    bool Write(std::span<const std::uint8_t> bytes);
    void Close();

private:
    int fd_ = -1;
};

} // namespace ptzhost
