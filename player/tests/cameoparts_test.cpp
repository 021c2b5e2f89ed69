// What a tile derives without a window: the text it shows for a device's connection, the zoom a
// player asks for by the visible part of the picture, and where a still picture goes.
#include <gtest/gtest.h>

#include <limits>

#include "platform/ui/resource.h"
#include "player/bitmapwnd.h"
#include "player/cameowindow.h"
#include "tarnix/enums.h"
#include "testsupport/files.h"
#include "ui/toolkit/language.h"

namespace {

struct MessageCase {
    int state;
    const char* text;
};

class ConnectionMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ConnectionMessage, NamesTheCameraInTheStatesText)
{
    const MessageCase c = GetParam();
    EXPECT_EQ(DeviceConnectionMessage(c.state, QStringLiteral("Gate")), QString::fromLatin1(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionMessage,
    ::testing::Values(MessageCase{TNX::creConnected, ""}, MessageCase{TNX::creInitialized, ""},
                      MessageCase{TNX::creTimedOut, "Connecting to Gate timed out"},
                      MessageCase{TNX::creIncompatibleDevice,
                                  "Connecting to Gate failed as it is an incompatible device"},
                      MessageCase{TNX::creConnectionUnavailable, "Gate is disconnected"},
                      MessageCase{TNX::creInvalidCredentials, "Connecting to Gate failed due to invalid access data"},
                      MessageCase{TNX::creConnectionFailure, "Connecting to Gate failed"},
                      MessageCase{TNX::creConnectionTerminated, "Connection to Gate was terminated"},
                      MessageCase{TNX::creConnectionLost, "Connection to Gate was lost"},
                      MessageCase{-1, "Gate is connecting"}, MessageCase{-2, "Gate is disconnected"},
                      MessageCase{42, "Gate is disconnected"}));

// The user's language names the states it translates, with the camera's name where it puts
// "%s"; the English stands for the rest.
TEST(ConnectionMessageLanguage, TheLanguageModulesTextsComeFirst)
{
    const auto path = vt::testing::FreshFolder() / "de.strings";
    vt::testing::WriteAll(path, "1542=Verbindung zu %s verloren\n1543=%s verbindet \xC3\xBC\n");
    HINSTANCE module = ::LoadResourceModule(reinterpret_cast<LPCWSTR>(vt::testing::Q(path).utf16()));
    ASSERT_NE(module, nullptr);
    SetLanguageModule(module);
    const QString lost = DeviceConnectionMessage(TNX::creConnectionLost, QStringLiteral("Tor"));
    const QString connecting = DeviceConnectionMessage(-1, QStringLiteral("Tor"));
    const QString timedOut = DeviceConnectionMessage(TNX::creTimedOut, QStringLiteral("Tor"));
    SetLanguageModule(nullptr);
    ::FreeResourceModule(module);
    EXPECT_EQ(lost, QStringLiteral("Verbindung zu Tor verloren"));
    EXPECT_EQ(connecting, QStringLiteral("Tor verbindet \u00FC"));
    EXPECT_EQ(timedOut, QStringLiteral("Connecting to Tor timed out"));
    EXPECT_EQ(DeviceConnectionMessage(TNX::creConnectionLost, QStringLiteral("Tor")),
              QStringLiteral("Connection to Tor was lost"));
}

struct ZoomCase {
    double x, y, size;
    std::optional<CameoZoom> zoom;
};

class VisiblePart : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(VisiblePart, GivesTheZoomInsideThePictureOrNone)
{
    const ZoomCase c = GetParam();
    EXPECT_EQ(ZoomOfVisiblePart(c.x, c.y, c.size), c.zoom) << c.x << " " << c.y << " " << c.size;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, VisiblePart,
    ::testing::Values(ZoomCase{0.5, 0.5, 0.5, CameoZoom{250, 250, 2.0f}},
                      ZoomCase{0.1, 0.9, 0.5, CameoZoom{0, 500, 2.0f}}, ZoomCase{0.5, 0.5, 1.0, CameoZoom{0, 0, 1.0f}},
                      ZoomCase{0.3, 0.6, 0.25, CameoZoom{175, 475, 4.0f}},
                      // No part of the picture: refused before anything divides.
                      ZoomCase{0.5, 0.5, 0.0, std::nullopt}, ZoomCase{0.5, 0.5, -0.5, std::nullopt},
                      ZoomCase{0.5, 0.5, kNaN, std::nullopt}, ZoomCase{0.5, 0.5, kInf, std::nullopt},
                      ZoomCase{kNaN, 0.5, 0.5, std::nullopt}, ZoomCase{0.5, -kInf, 0.5, std::nullopt}));

struct PlaceCase {
    QSize picture, client;
    double scale, cx, cy;
    QRect source, dest;
};

class StillPicture : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(StillPicture, ShowsTheVisiblePartWithBandsFromThePicture)
{
    const PlaceCase c = GetParam();
    const CBitmapWnd::Placement p = CBitmapWnd::Place(c.picture, c.client, c.scale, c.cx, c.cy);
    EXPECT_EQ(p.source, c.source);
    EXPECT_EQ(p.dest, c.dest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StillPicture,
    ::testing::Values(PlaceCase{{100, 50}, {100, 50}, 1.0, 0.5, 0.5, {0, 0, 100, 50}, {0, 0, 100, 50}},
                      // Wider than the window: full width, background above and below.
                      PlaceCase{{200, 100}, {100, 100}, 1.0, 0.5, 0.5, {0, 0, 200, 100}, {0, 25, 100, 50}},
                      // Zoomed in, the bands show the picture's further rows.
                      PlaceCase{{200, 100}, {100, 100}, 0.5, 0.5, 0.5, {50, 13, 100, 74}, {0, 0, 100, 100}},
                      // Taller: full height, background left and right.
                      PlaceCase{{50, 100}, {100, 100}, 1.0, 0.5, 0.5, {0, 0, 50, 100}, {25, 0, 50, 100}},
                      // A centre at the edge keeps the visible part inside the picture.
                      PlaceCase{{100, 100}, {100, 100}, 0.5, 0.0, 1.0, {0, 50, 50, 50}, {0, 0, 100, 100}},
                      PlaceCase{{0, 0}, {100, 100}, 1.0, 0.5, 0.5, {}, {}},
                      PlaceCase{{100, 100}, {0, 0}, 1.0, 0.5, 0.5, {}, {}}));

} // namespace
