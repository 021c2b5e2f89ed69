// Leaks inside system libraries that cache for the process's life (fontconfig's configuration,
// dbus's connection of the Qt platform plug-in) are theirs, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
