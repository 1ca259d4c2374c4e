// Built into every test program of a sanitizer tree. A report ends the program with an error,
// so the test that caused it fails instead of printing and passing. The suppressions (reports
// inside JUCE or system libraries only, each with its reason) live in tests/sanitaires. The
// environment's ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS and LSAN_OPTIONS are read after
// these and win.

#define LIRAO_OPTIONS extern "C" __attribute__ ((visibility ("default"), used)) const char*

LIRAO_OPTIONS __asan_default_options()
{
    return "halt_on_error=1:check_initialization_order=1:strict_init_order=1";
}

LIRAO_OPTIONS __lsan_default_options()
{
    return "suppressions=" LIRAO_SUPPRESSIONS "/lsan.supp";
}

LIRAO_OPTIONS __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" LIRAO_SUPPRESSIONS "/ubsan.supp";
}

LIRAO_OPTIONS __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" LIRAO_SUPPRESSIONS "/tsan.supp";
}
