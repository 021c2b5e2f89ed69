// The GUI test driver: drives our windows as a user would. Windows run on Qt's offscreen
// platform; input goes in as window-system events (QTest on the widget's QWindow), so it takes
// the same road as a user's: Qt's dispatch, then the window layer's routing to the window under
// the cursor or the capture. Pixels come from the widget as it shows itself.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QString>

#include <chrono>
#include <functional>

#include "platform/ui/afxwin.h"

namespace guitest {

// The Qt application (offscreen unless QT_QPA_PLATFORM says otherwise) and the thread's window
// queue; once per process, before the first window.
void EnsureApplication();

// Shows the top-level window of hwnd and waits until Qt has exposed it; false on time-out.
bool Show(HWND hwnd, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Finding windows among the descendants of parent (null: every top-level window of ours and
// their descendants). Null when none matches; the first in creation order otherwise.
HWND FindById(HWND parent, int id);
HWND FindByClass(HWND parent, const QString& className);
HWND FindByText(HWND parent, const QString& text);
HWND Find(HWND parent, const std::function<bool(HWND)>& match);

// Mouse input at a point in hwnd's client coordinates. Press and Release keep the button held
// between them, so a Move in between is a drag.
void Press(HWND hwnd, QPoint client, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Release(HWND hwnd, QPoint client, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Lets go of a button whose press closed the window it went to: the release goes to a window of
// its own, so later input carries no held button.
void ReleaseHeld(Qt::MouseButton button = Qt::LeftButton);
void Move(HWND hwnd, QPoint client);
void Click(HWND hwnd, QPoint client, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void DoubleClick(HWND hwnd, QPoint client, Qt::MouseButton button = Qt::LeftButton);
// Press at from, moves in steps to to, release there; the points are taken on the screen where
// they lie at the press, so dragging a window by its own frame works as by hand.
void Drag(HWND hwnd, QPoint from, QPoint to, int steps = 4);
// Wheel notches (120 per notch; positive away from the user) with the cursor at the point.
void Wheel(HWND hwnd, QPoint client, int delta);

// Keyboard input to the window that has the focus (the window layer's focus is Qt's).
void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void KeyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void KeyRelease(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Type(const QString& text);

// Runs Qt's events, which carry the window queues, until the condition holds; false on
// time-out (the tests' one wait, vt::testing::PumpUntil, with a limit for windows).
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Delivers what is pending now.
void Drain();

// The window's pixels as it shows them (its client area with its child windows), RGB32.
QImage Grab(HWND hwnd);
// The whole window with its own frame (window coordinates).
QImage GrabWindow(HWND hwnd);
// A picture filled with one colour, to draw an expected image into.
QImage Canvas(int width, int height, COLORREF fill);
QRgb Pixel(COLORREF colour);
COLORREF ColourAt(const QImage& image, int x, int y);

// Success when the two pictures have the same size and no channel of any pixel differs by
// more than tolerance; otherwise the count of differing pixels and the first one.
::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected, int tolerance = 0);

} // namespace guitest
