// A loadable module without EntryPointFunc, for the module loader's tests.
#if defined(_WIN32)
#define FAKE_EXPORT __attribute__((dllexport))
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FAKE_EXPORT int SomethingElse() { return 1; }
