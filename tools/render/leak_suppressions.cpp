// LeakSanitizer's built-in suppressions for pelvor-render (used only in
// sanitizer builds). OpenImageIO's PNG reader leaves libpng errors by
// longjmp, skipping the destructor of an error string it has just copied;
// that leak is inside the library, a few bytes, and only on the way to an
// error exit. The DICOM libraries it loads keep their dictionaries for the
// life of the process. The report of suppressions used is left out, so that the
// error message stays the only line on standard error.
#if defined(__SANITIZE_ADDRESS__)
#define PELVOR_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELVOR_LSAN 1
#endif
#endif

#ifdef PELVOR_LSAN
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libOpenImageIO.so\nleak:libgdcm\nleak:libdcm\n";
}
extern "C" const char *__lsan_default_options();
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
#endif
