// The module functions of test builds; see test_hooks_module.h.
#include "test_hooks_module.h"

#include <cstddef>
#include <string_view>

#include "layout_kernels.h"
#include "row_layout.h"
#include "test_hooks.h"

namespace loxbar {
namespace {

// The names of the sets this processor runs, the processor's choice first.
PyObject* kernel_set_names(PyObject*, PyObject*) {
  PyObject* names = PyList_New(0);
  if (names == nullptr) return nullptr;
  for (const KernelSet* set : kernel_sets()) {
    if (!set->supported()) continue;
    PyObject* name = PyUnicode_FromStringAndSize(set->name.data(), static_cast<Py_ssize_t>(set->name.size()));
    if (name == nullptr || PyList_Append(names, name) < 0) {
      Py_XDECREF(name);
      Py_DECREF(names);
      return nullptr;
    }
    Py_DECREF(name);
  }
  return names;
}

// Forces the named set for the calls that follow; "" gives the choice back.
PyObject* use_kernel_set(PyObject*, PyObject* argument) {
  Py_ssize_t length = 0;
  const char* name = PyUnicode_AsUTF8AndSize(argument, &length);
  if (name == nullptr) return nullptr;
  if (!force_kernel_set(std::string_view(name, static_cast<std::size_t>(length)))) {
    PyErr_Format(PyExc_ValueError, "no kernel set %R runs here", argument);
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The counters since the last call, as a dict, and zero again.
PyObject* take_counts(PyObject*, PyObject*) {
  PyObject* counts = PyDict_New();
  if (counts == nullptr) return nullptr;
  for (std::size_t k = 0; k < static_cast<std::size_t>(Seen::count); ++k) {
    PyObject* value = PyLong_FromUnsignedLongLong(seen_count(static_cast<Seen>(k)));
    if (value == nullptr || PyDict_SetItemString(counts, seen_names[k], value) < 0) {
      Py_XDECREF(value);
      Py_DECREF(counts);
      return nullptr;
    }
    Py_DECREF(value);
  }
  reset_seen();
  return counts;
}

// When the layouts learn regardless of their budget, for tests that count
// learnings.
PyObject* learning_policy(PyObject*, PyObject*) {
  return Py_BuildValue("{sIsI}", "rows_per_retry", static_cast<unsigned>(rows_per_retry), "first_learnings",
                       static_cast<unsigned>(funded_first_learnings));
}

PyObject* allow_rests_hook(PyObject*, PyObject* argument) {
  const int allowed = PyObject_IsTrue(argument);
  if (allowed < 0) return nullptr;
  allow_rests(allowed != 0);
  Py_RETURN_NONE;
}

PyMethodDef hooks[] = {
    {"_kernel_sets", kernel_set_names, METH_NOARGS, "The kernel sets this processor runs, its choice first."},
    {"_use_kernel_set", use_kernel_set, METH_O, "Force a kernel set by name; '' gives the choice back."},
    {"_take_counts", take_counts, METH_NOARGS, "The path counters since the last call, then zero."},
    {"_learning_policy", learning_policy, METH_NOARGS, "The retry period and the learnings funded at the start."},
    {"_allow_rests", allow_rests_hook, METH_O, "Whether readers may rest their layouts while both parts are closed."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, hooks); }

}  // namespace loxbar
