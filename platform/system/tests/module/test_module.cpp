// A module for the loading tests: one function, one data export and a way to name itself.
extern "C" {
__attribute__((visibility("default"))) int vt_test_module_answer()
{
    return 42;
}
__attribute__((visibility("default"))) int vt_test_module_counter = 7;
__attribute__((visibility("default"))) const void* vt_test_module_self()
{
    return &vt_test_module_counter;
}
}
