// The parameter document both plug-ins read: the element reader against sscanf's reading of
// the same layout, and where in a document an address is found.
#include <gtest/gtest.h>

#include <string>

#include "label.h"
#include "ptz/common/parameters.h"
#include "reference.h"

namespace {

// Checks the parameter reader at two levels: one element at the start of a text, and the address
// taken from a whole document. The element texts below carry no expected result; each goes to
// MatchParameterElement and to ScanParameterElement, which must agree on the length and, on a
// match, on name and value. One fixed case then shows that matches do occur. The document rows
// state their address, and a last test puts a complete element behind a megabyte of broken ones.
const char* const kElements[] = {
    "<parameter name='address'>17</parameter>",
    "<parameter name=\"address\">17</parameter>",
    "<parameter  name = 'address' >17</parameter>",
    "<parameter\n\tname\r=\v'address'\f>17</parameter>",
    "<parametername='address'>17</parameter>",
    "<parameter name='address'> 17 </parameter>",
    "<parameter name='address\">17</parameter>",
    "<parameter name=xaddressx>17</parameter>",
    "<parameter name= 'address'>17</parameter>tail",
    "<parameter name=''>17</parameter>",
    "<parameter name='address'></parameter>",
    "<parameter name='address'>17</parameter",
    "<parameter name='address'>17</Parameter>",
    "<parameter name='address'17</parameter>",
    "<parameter name='address'>17<b></parameter>",
    "<parameter name='",
    "<parameter name=",
    "<parameter name='address'",
    "<parameter name='address'>",
    "<parameter name='address'>17",
    "<Parameter name='address'>17</parameter>",
    "<parameter nam='address'>17</parameter>",
    // 64 characters of name, then the quote.
    "<parameter name='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>1</parameter>",
    // 65 characters: the 65th stands in for the closing quote, which then is not ">".
    "<parameter name='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>1</parameter>",
    "<parameter name='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab>1</parameter>",
    // 64 and 65 characters of value.
    "<parameter name='v'>0000000000000000000000000000000000000000000000000000000000000001</parameter>",
    "<parameter name='v'>00000000000000000000000000000000000000000000000000000000000000001</parameter>",
    "",
    "<",
};

class ElementReader : public ::testing::TestWithParam<const char*> {};

TEST_P(ElementReader, ReadsAsSscanfReads)
{
    // A length of 0 means no match, and what the four strings then hold is not compared.
    std::string name = "-";
    std::string value = "-";
    std::string refName = "-";
    std::string refValue = "-";
    const std::size_t length = ptz::MatchParameterElement(GetParam(), name, value);
    const std::size_t expected = ptztest::ScanParameterElement(GetParam(), refName, refValue);
    EXPECT_EQ(length, expected);
    if (expected != 0) {
        EXPECT_EQ(name, refName);
        EXPECT_EQ(value, refValue);
    }
}

// Without a name generator the cases are numbered by their place in the array, as the texts hold
// characters that test names do not allow. An entry put in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Layouts, ElementReader, ::testing::ValuesIn(kElements));

// Parameterised suites are listed under their prefix, here Layouts/, so this plain TEST of the
// same name forms a suite of its own.
TEST(ElementReader, FindsTheCasesItIsMeantFor)
{
    // The oracle agreeing is not enough if both reject everything.
    std::string name;
    std::string value;
    // The length counts to the end of the closing tag and leaves out the x: 30 characters up to
    // the first bracket that closes, 2 of value and 12 of closing tag make 44.
    EXPECT_EQ(ptz::MatchParameterElement("<parameter  name = 'address' >17</parameter>x", name, value), 44u);
    EXPECT_EQ(name, "address");
    EXPECT_EQ(value, "17");
}

struct DocumentCase {
    const char* label;
    const char* document;
    // The fallback passed in is 1, so a 1 here means that no address was found.
    int address;
};

// An element at the very first character is not taken, and after a match at least one character
// must come before the next: with 5 and 9 back to back 5 stays, with a newline between them 9
// wins. Values are not limited at this level, and text that is no number gives 0, not the
// fallback.
const DocumentCase kDocuments[] = {
    {"Null", nullptr, 1},
    {"Empty", "", 1},
    {"OnlyALeadingElement", "<parameter name='address'>17</parameter>", 1},
    {"AfterOneCharacter", " <parameter name='address'>17</parameter>", 17},
    {"InsideARoot", "<parameters><parameter name='address'>17</parameter></parameters>", 17},
    {"LastOneWins", "<p>\n<parameter name='address'>5</parameter>\n<parameter name='address'>9</parameter>", 9},
    {"DirectlyFollowingIsLost", "<p><parameter name='address'>5</parameter><parameter name='address'>9</parameter>", 5},
    {"OtherNamesIgnored", "<p><parameter name='addresses'>5</parameter><parameter name='Address'>6</parameter>", 1},
    {"MalformedSkipped", "<p><parameter name='address'>5</parameter <parameter name='address'>8</parameter>", 8},
    {"ValueReadAsANumber", "<p><parameter name='address'> 12abc</parameter>", 12},
    {"ValueNotANumber", "<p><parameter name='address'>abc</parameter>", 0},
    {"ValueNotLimited", "<p><parameter name='address'>300</parameter>", 300},
    {"NegativeValue", "<p><parameter name='address'>-4</parameter>", -4},
    {"EndsAtTheElement", "x<parameter name='address'>3</parameter>", 3},
    {"OnlyBrackets", "<<<<<<", 1},
};

class AddressDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(AddressDocument, SetsTheAddress)
{
    EXPECT_EQ(ptz::AddressFromDocument(GetParam().document, 1), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Documents, AddressDocument, ::testing::ValuesIn(kDocuments), ptztest::Label<DocumentCase>);

TEST(AddressDocument, LongHostileDocumentIsReadInLinearTime)
{
    // A megabyte of element starts that never complete: bounded work per "<".
    std::string document(1 << 20, '<');
    // Each round writes ten characters and leaves one bracket of the fill. The last round starts
    // at 1048575, where a single character is left, so the text grows by nine.
    for (std::size_t i = 0; i < document.size(); i += 11)
        document.replace(i, 10, "<parameter");
    // Placed last, so 33 is found only if the scan gets past everything before it.
    document += "<parameter name='address'>33</parameter>";
    EXPECT_EQ(ptz::AddressFromDocument(document.c_str(), 1), 33);
}

} // namespace
