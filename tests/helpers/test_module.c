/* test_module: a tiny loadable library for the module-loader tests. It
 * exports one function and one variable. */
int test_module_answer(void)
{
    return 42;
}

const char test_module_name[] = "test module";
