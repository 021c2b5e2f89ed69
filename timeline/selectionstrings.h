// The ids of the timeline selection's texts (resources/strings/selection.strings).
#pragma once

#include "platform/base/types.h"

// Gives the numeric ids under which the texts of the selection's commands, questions, authenticity
// verdicts and failure messages are looked up. The header holds constants only, and because they
// are inline every source that includes it shares one definition. The numbers have to agree with
// the string resource, so a change here needs the same change there.
inline constexpr UINT IDS_AUTHENTICATE = 1057;
inline constexpr UINT IDS_AUTHENTICITY = 1058;
inline constexpr UINT IDS_NOT_AUTHENTIC = 1059;
inline constexpr UINT IDS_AUTHENTIC = 1063;
inline constexpr UINT IDS_NOT_CHECKED = 1065;
inline constexpr UINT IDS_DELETE = 1734;
inline constexpr UINT IDS_DELETE_UNTIL = 1735;
inline constexpr UINT IDS_PROTECT = 1744;
inline constexpr UINT IDS_RESTRICT = 1745;
inline constexpr UINT IDS_PROTECT_AND_RESTRICT = 1746;
inline constexpr UINT IDS_UNPROTECT = 1769;
inline constexpr UINT IDS_RELEASE = 1771;
inline constexpr UINT IDS_RELEASE_AND_UNPROTECT = 1772;
inline constexpr UINT IDS_CENTER_PLAYBACK = 1949;
inline constexpr UINT IDS_CLEAR_SELECTION = 1951;
// The ids run with gaps, so one cannot be reached by counting on from its neighbour: 1956 is
// followed by 1958, and 1960 by 1963.
inline constexpr UINT IDS_DELETE_QUESTION = 1952;
inline constexpr UINT IDS_DELETE_TRACKS_QUESTION = 1953;
inline constexpr UINT IDS_DELETE_UNTIL_QUESTION = 1954;
inline constexpr UINT IDS_DELETE_UNTIL_DEVICES_QUESTION = 1955;
inline constexpr UINT IDS_DELETE_FAILED = 1956;
inline constexpr UINT IDS_HIDE_EVENTS = 1958;
inline constexpr UINT IDS_HIDE_VCA = 1959;
inline constexpr UINT IDS_HIDE_TEXT = 1960;
inline constexpr UINT IDS_PROTECT_FAILED = 1963;
inline constexpr UINT IDS_RESTRICT_FAILED = 1966;
inline constexpr UINT IDS_PROTECT_AND_RESTRICT_FAILED = 1967;
inline constexpr UINT IDS_SHOW_EVENTS = 1968;
inline constexpr UINT IDS_SHOW_VCA = 1969;
inline constexpr UINT IDS_SHOW_TEXT = 1970;
inline constexpr UINT IDS_UNPROTECT_FAILED = 1994;
inline constexpr UINT IDS_UNRESTRICT_FAILED = 1996;
inline constexpr UINT IDS_RELEASE_AND_UNPROTECT_FAILED = 1997;
