// Linked into the executables of the sanitizer build only.
//
// LeakSanitizer looks for leaks at exit. A library unloaded before then (Mesa
// unloads its OpenGL driver when the display closes) takes its globals with
// it, so what only they pointed to looks leaked, and its frames can no longer
// be named, not even by a suppression. Defined in the executable, this
// dlclose comes before the C library's for every library: they all stay
// loaded until the process ends.
extern "C" int dlclose(void*)
{
    return 0;
}
