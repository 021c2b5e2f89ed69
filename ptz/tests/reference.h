// The element the plug-ins read, as the C library's sscanf reads it: the oracle for the
// hand-written reader (which avoids sscanf's cost on long documents).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace ptztest {

inline std::size_t ScanParameterElement(const char* text, std::string& name, std::string& value)
{
    char n[65] = {};
    char v[65] = {};
    int end = -1;
    if (std::sscanf(text, "<parameter name = %*c%64[^'\"]%*c >%64[^<]</parameter>%n", n, v, &end) != 2 || end < 0)
        return 0;
    name = n;
    value = v;
    return static_cast<std::size_t>(end);
}

} // namespace ptztest
