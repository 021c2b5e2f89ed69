/*
 * Checks that the font cache returns one handle per distinct LOGFONTW, with every byte of the
 * record counting and equal hashes not merging two records. Record builds zero-filled records, so
 * two of them differ only where a test makes them differ. The ambient tests follow the same cache
 * through CKivAmbient and the shared default font, which goes away with the last live ambient
 * while its font handle can still be had from the cache.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ui/toolkit/ambient.h"
#include "ui/toolkit/fontcache.h"

namespace {

LOGFONTW Record(const char16_t* face, LONG height)
{
    LOGFONTW lf;
    // Leftover stack bytes behind the face name's terminator would make two equal requests look
    // like different records.
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfQuality = CLEARTYPE_QUALITY;
    CopyFaceName(lf, face);
    return lf;
}

TEST(FontCache, OneFontPerRecord)
{
    const LOGFONTW a = Record(u"Arial", -11);
    const HFONT font = GetCachedFont(a);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetCachedFont(a), font);
    LOGFONTW back{};
    ASSERT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(std::memcmp(&back, &a, sizeof a), 0);

    LOGFONTW taller = a;
    taller.lfHeight = -12;
    EXPECT_NE(GetCachedFont(taller), font);
}

TEST(FontCache, EveryByteOfTheRecordCounts)
{
    const LOGFONTW a = Record(u"Arial", -11);
    LOGFONTW b = a;
    // Arial ends with its terminator at index 5, so index 10 changes the record but not the name
    // as text.
    b.lfFaceName[10] = u'z'; // behind the terminator
    EXPECT_NE(GetCachedFont(b), GetCachedFont(a));
    EXPECT_EQ(GetCachedFont(b), GetCachedFont(b));
}

TEST(FontCache, EqualHashesStillTellRecordsApart)
{
    // Twenty characters: every third is hashed, so these two hash alike.
    const LOGFONTW a = Record(u"Aaaaaaaaaaaaaaaaaaaa", -11);
    const LOGFONTW b = Record(u"Abaaaaaaaaaaaaaaaaaa", -11);
    ASSERT_EQ(HashLogFont(a), HashLogFont(b));
    EXPECT_NE(GetCachedFont(a), GetCachedFont(b));
    // Index 1 is skipped by the hash but index 3 is taken, so a b placed there must change it.
    EXPECT_NE(HashLogFont(a), HashLogFont(Record(u"Aaabaaaaaaaaaaaaaaaa", -11)));
}

TEST(FontCache, FaceNamesAreCopiedIntoAZeroedBuffer)
{
    LOGFONTW lf;
    // The 0xAB fill exposes each unit that CopyFaceName leaves uncleared.
    std::memset(&lf, 0xAB, sizeof lf);
    CopyFaceName(lf, u"Arial");
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
    for (int i = 5; i < LF_FACESIZE; ++i)
        EXPECT_EQ(lf.lfFaceName[i], 0) << i;
    CopyFaceName(lf, u"A face name far longer than thirty-one characters");
    EXPECT_EQ(std::u16string(lf.lfFaceName).size(), static_cast<std::size_t>(LF_FACESIZE - 1));
}

TEST(AmbientFont, RecordAndCachedFont)
{
    const CKivAmbient ambient;
    const LOGFONTW& lf = ambient.GetLogFont();
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfWeight, FW_MEDIUM);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(lf.lfPitchAndFamily, FF_SWISS);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
    EXPECT_EQ(ambient.GetFont(), GetCachedFont(lf));
    const CKivAmbient second;
    EXPECT_EQ(second.GetFont(), ambient.GetFont());
}

TEST(AmbientFont, LastAmbientTakesTheDefaultFontAlong)
{
    auto first = std::make_unique<CKivAmbient>();
    auto second = std::make_unique<CKivAmbient>();
    // Ambients made elsewhere may be alive too, so later counts are relative to this one.
    const int live = CKivAmbient::GetLiveCount();
    CKivDefaultFont* shared = GetSharedDefaultFont();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(GetSharedDefaultFont(), shared);
    EXPECT_EQ(shared->m_logFont.lfHeight, -11);
    EXPECT_EQ(shared->m_logFont.lfWeight, FW_NORMAL);
    EXPECT_EQ(std::u16string(shared->m_logFont.lfFaceName), u"Arial");
    // Copied now, because shared must not be read once the last ambient is gone.
    const HFONT font = shared->m_hFont;
    EXPECT_EQ(font, GetCachedFont(shared->m_logFont));

    first.reset();
    EXPECT_EQ(CKivAmbient::GetLiveCount(), live - 1);
    EXPECT_TRUE(HasSharedDefaultFont());
    second.reset();
    EXPECT_EQ(CKivAmbient::GetLiveCount(), live - 2);
    EXPECT_EQ(HasSharedDefaultFont(), live - 2 > 0);

    // The next control that asks makes a new one, with the same font from the cache.
    EXPECT_EQ(GetSharedDefaultFont()->m_hFont, font);
    EXPECT_TRUE(HasSharedDefaultFont());
}

} // namespace
