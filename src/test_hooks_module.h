// The module functions of test builds (LOXBAR_TEST_HOOKS): the kernel sets
// this processor runs, forcing one, and the counters of test_hooks.h.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace loxbar {

// Adds _kernel_sets(), _use_kernel_set(name) and _take_counts() to the
// module; -1 with an exception set on failure.
int add_test_hooks(PyObject* module);

}  // namespace loxbar
