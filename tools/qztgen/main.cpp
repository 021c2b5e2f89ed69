// qztgen: writes a test .qzt set; see qztgen --help.
#include <cstdio>
#include <cstring>

#include "qztgen.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(qztgen::Usage(), stdout);
            return 0;
        }
    qztgen::Options options;
    if (!qztgen::ParseArguments(argc, argv, &options))
        return 2;
    return qztgen::Generate(options);
}
