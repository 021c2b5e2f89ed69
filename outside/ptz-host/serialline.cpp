/*
 * Turns a settings text into terminal flags and sends bytes over a device opened with them. The
 * text is cut out of a capability document, parsed into settings, and applied by Open, which reads
 * the terminal's current state, has SetRaw rework it and writes it back. One descriptor is held,
 * -1 while closed; Write needs a successful Open first.
 */
#include "outside/ptz-host/serialline.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace ptzhost {
namespace {

struct Baud {
    int rate;
    speed_t code;
};
// The rates in this table are the ones Parse, SetRaw and Open accept.
constexpr Baud kBauds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                           {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

std::optional<speed_t> BaudCode(int rate)
{
    for (const Baud& b : kBauds)
        if (b.rate == rate)
            return b.code;
    return std::nullopt;
}

tcflag_t DataBitsFlag(int bits)
{
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

std::optional<LineSettings> LineSettings::Parse(std::string_view text)
{
    const std::size_t comma = text.find(',');
    // Exactly three characters must follow the comma: in "9600,8E1" it is at index 4 and the
    // length is 8.
    if (comma == std::string_view::npos || text.size() != comma + 4)
        return std::nullopt;
    LineSettings s;
    const char* begin = text.data();
    const auto [end, ec] = std::from_chars(begin, begin + comma, s.baud);
    // The digits must reach up to the comma, so "96x0,8N1" is refused, as is an empty rate.
    if (ec != std::errc() || end != begin + comma || !BaudCode(s.baud))
        return std::nullopt;
    // A character that is no digit lands outside the range checked below: 'A' gives 17.
    s.dataBits = text[comma + 1] - '0';
    s.parity = text[comma + 2];
    s.stopBits = text[comma + 3] - '0';
    if (s.dataBits < 5 || s.dataBits > 8 || (s.parity != 'N' && s.parity != 'E' && s.parity != 'O') ||
        (s.stopBits != 1 && s.stopBits != 2))
        return std::nullopt;
    return s;
}

std::string ToString(const LineSettings& settings)
{
    return std::to_string(settings.baud) + "," + std::to_string(settings.dataBits) + settings.parity +
           std::to_string(settings.stopBits);
}

std::optional<std::string> SettingsText(std::string_view capabilities)
{
    constexpr std::string_view open = "<settings>";
    const std::size_t start = capabilities.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    // The search begins behind the opening tag, so an earlier closing tag is passed over and the
    // length cannot go negative.
    const std::size_t end = capabilities.find("</settings>", start + open.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(capabilities.substr(start + open.size(), end - start - open.size()));
}

bool SetRaw(termios& t, const LineSettings& settings)
{
    const auto speed = BaudCode(settings.baud);
    if (!speed)
        return false;
    cfmakeraw(&t);
    // CSIZE is a mask of several bits, so the old size must be cleared before the new one is or-ed
    // in.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= DataBitsFlag(settings.dataBits) | CLOCAL | CREAD;
    if (settings.parity != 'N')
        t.c_cflag |= PARENB | (settings.parity == 'O' ? PARODD : 0);
    if (settings.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return cfsetispeed(&t, *speed) == 0 && cfsetospeed(&t, *speed) == 0;
}

SerialLine::~SerialLine()
{
    Close();
}

bool SerialLine::Open(const std::string& device, const LineSettings& settings, std::string& error)
{
    Close();
    if (!BaudCode(settings.baud)) {
        error = "unsupported baud rate " + std::to_string(settings.baud);
        return false;
    }
    // O_NOCTTY keeps the device from becoming the process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = device + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        // The message is built before the close, which could change errno.
        error = device + ": not a terminal: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!SetRaw(t, settings) || tcsetattr(fd, TCSANOW, &t) != 0) {
        error = device + ": cannot set the line: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Set only once the line is ready, so a failed Open leaves the object closed.
    fd_ = fd;
    return true;
}

bool SerialLine::Write(std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the bytes; the next round sends the rest.
        done += static_cast<std::size_t>(n);
    }
    // A frame is on the line before the next one is made: the camera sees them in call order.
    while (tcdrain(fd_) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

void SerialLine::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace ptzhost
