// The skin's frame of a dialog as the user sees it: border and caption (title and close box
// included) show the skin's own picture of them, with nothing of the client area drawn there.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include "platform/ui/nonclient.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/frameskin.h"

namespace skinframe {

inline void ExpectFrameWhole(HWND dialog)
{
    const QImage shown = guitest::GrabWindow(dialog);
    // The expected image: what the skin drew for the window's frame.
    const QImage expected = vt::ui::GetNonClientImage(dialog).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), expected.size());
    const int b = kivframe::BorderWidth(), top = b + kivframe::CaptionHeight();
    const int w = shown.width(), h = shown.height();
    const struct {
        const char* name;
        QRect band;
    } bands[] = {{"caption", QRect(0, 0, w, top)},
                 {"left border", QRect(0, top, b, h - top)},
                 {"right border", QRect(w - b, top, b, h - top)},
                 {"bottom border", QRect(0, h - b, w, b)}};
    for (const auto& [name, band] : bands)
        EXPECT_TRUE(guitest::SameImage(shown.copy(band), expected.copy(band))) << name;
    // The title is drawn there: the caption's text colour on its face.
    int text = 0;
    const QImage caption = shown.copy(QRect(b, b, w / 2, kivframe::CaptionHeight()));
    for (int y = 0; y < caption.height(); ++y)
        for (int x = 0; x < caption.width(); ++x)
            text += guitest::ColourAt(caption, x, y) == kivframe::kText ? 1 : 0;
    EXPECT_GT(text, 30) << "the title is drawn";
}

} // namespace skinframe
