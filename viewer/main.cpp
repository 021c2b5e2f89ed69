// The viewer program: `vantrel [FILE] [-lCODE] [-dFOLDER] [-tX]`.
#include <QStringList>

#include "platform/base/nativepath.h"
#include "platform/ui/resource.h"
#include "player/layoutnames.h"
#include "viewer/appmain.h"

VT_VERSION_RESOURCE({.fileVersion = VT_PROJECT_VERSION,
                     .productVersion = VT_PROJECT_VERSION,
                     .companyName = u"Kardo",
                     .fileDescription = u"Vantrel export viewer",
                     .legalCopyright = u"(C) Kardo",
                     .productName = u"Vantrel"});

int main(int argc, char** argv)
{
    // The layout name table is filled before the application object exists, so the start-up code
    // that follows finds it ready.
    BuildLayoutNameTable();
    CAppMain::Options options;
    // Starts at 1 because argv[0] names the program itself.
    for (int i = 1; i < argc; ++i)
        options.arguments.append(vt::PathFromNative(std::string(argv[i])));
    CAppMain app(std::move(options));
    // A failed InitInstance skips the message loop, and ExitInstance supplies the exit code
    // instead.
    const int result = app.InitInstance() ? app.Run() : app.ExitInstance();
    return result;
}
