// The loxbar module: its definition, the read_sts entry and the driver of one
// call.
//
// A call binds its one argument, opens and maps the file, walks it into the
// row buffers, hands them to NumPy and releases the mapping. Failures come
// back as Status values and become Python exceptions only here, after
// everything the call held has been released.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "float_environment.h"
#include "handoff.h"
#include "line_walk.h"
#include "mapped_file.h"
#include "rows.h"
#include "status.h"
#if defined(LOXBAR_TEST_HOOKS)
#include "test_hooks_module.h"
#endif

// The XSI strerror_r; the name strerror_r is the GNU one in C++ on glibc.
extern "C" int __xpg_strerror_r(int error_number, char* buffer, std::size_t length);

namespace loxbar {
namespace {

// ---- exceptions ----------------------------------------------------------

// Made once per process on first need; derived from BaseException so that a
// handler for Exception does not swallow a broken call.
std::atomic<PyObject*> internal_error_type{nullptr};

PyObject* get_internal_error_type() {
  if (PyObject* type = internal_error_type.load(std::memory_order_acquire)) return type;
  PyObject* made = PyErr_NewExceptionWithDoc(
      "loxbar.InternalError",
      "An internal failure of loxbar: NumPy missing or broken, an object that could not be "
      "created, or a failed consistency check.",
      PyExc_BaseException, nullptr);
  if (made == nullptr) return nullptr;
  PyObject* expected = nullptr;
  if (!internal_error_type.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    Py_DECREF(made);  // another thread made it first
    return expected;
  }
  return made;
}

// Raises `exception_type` with the one argument `text`.
void raise_with_text(PyObject* exception_type, std::string_view text) {
  PyObject* message =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message == nullptr) return;
  PyErr_SetObject(exception_type, message);
  Py_DECREF(message);
}

void raise_internal(std::string_view text) {
  std::fprintf(stderr, "loxbar: internal error: %.*s\n", static_cast<int>(text.size()),
               text.data());
  std::fflush(stderr);
  if (PyObject* type = get_internal_error_type()) raise_with_text(type, text);
}

PyObject* exception_for_error_number(int error_number) {
  switch (error_number) {
    case EPERM:
    case EACCES: return PyExc_PermissionError;
    case ENOENT: return PyExc_FileNotFoundError;
    case EINTR: return PyExc_InterruptedError;
    case EAGAIN: return PyExc_BlockingIOError;
    case ENOMEM: return PyExc_MemoryError;
    case EEXIST: return PyExc_FileExistsError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EISDIR: return PyExc_IsADirectoryError;
    case EPIPE: return PyExc_BrokenPipeError;
    case ECONNABORTED: return PyExc_ConnectionAbortedError;
    case ECONNRESET: return PyExc_ConnectionResetError;
    case ETIMEDOUT: return PyExc_TimeoutError;
    case ECONNREFUSED: return PyExc_ConnectionRefusedError;
    default: return PyExc_OSError;
  }
}

// Built from our own table and text, so errno, strerror and filename stay None.
void raise_io_error(const Status& status) {
  if (status.error_number() == 0) {
    raise_with_text(PyExc_OSError, status.text());
    return;
  }
  char description[256];
  if (__xpg_strerror_r(status.error_number(), description, sizeof description) != 0) {
    std::snprintf(description, sizeof description, "Unknown error %d", status.error_number());
  }
  const std::string text = std::string(description) + " (os error " +
                           std::to_string(status.error_number()) + ")";
  raise_with_text(exception_for_error_number(status.error_number()), text);
}

void raise_status(const Status& status) {
  switch (status.kind()) {
    case Status::Kind::io: raise_io_error(status); return;
    case Status::Kind::reader: raise_with_text(PyExc_ValueError, status.text()); return;
    case Status::Kind::no_memory: raise_with_text(PyExc_MemoryError, status.text()); return;
    case Status::Kind::python:
      if (PyErr_Occurred() == nullptr) raise_internal("a Python exception was expected but none was set");
      return;
    case Status::Kind::internal:
    case Status::Kind::ok: raise_internal(status.text()); return;
  }
}

// ---- one call ------------------------------------------------------------

// Reads the whole file into the two arrays. Locals are released in reverse
// order when it returns: value buffer, time column, mapping, descriptor. The
// arrays are built before the mapping goes, though they never refer to it.
// The default floating-point environment spans the whole call, not the walk
// alone: the first call runs Python code (NumPy's import, its version's
// parsing) that raises the inexact flag, and the caller must not see it.
Status read_into_arrays(const std::string& path, PyObject*& time_array,
                        PyObject*& value_array) {
  const DefaultFloatEnvironment exact_conversions;  // released last
  MappedFile file;
  std::optional<std::uint64_t> estimate_size;
  if (Status status = open_mapped(path, file, estimate_size); !status.ok()) return status;
  RowReader rows(path);
  if (Status status = rows.reserve(estimate_size); !status.ok()) return status;
  Status walked = walk_lines(file, path, rows);
  // Whatever the walk made of the zeros behind a shortened file's new end,
  // the shortening is what the caller learns.
  if (Status status = file.check_size_kept(path); !status.ok()) return status;
  if (!walked.ok()) return walked;
  rows.buffers().return_unused_pages();
  return hand_off(rows.buffers(), time_array, value_array);
}

PyObject* read_sts_impl(const char* utf8, Py_ssize_t length) {
  PyObject* time_array = nullptr;
  PyObject* value_array = nullptr;
  Status status;
  {
    const std::string path(utf8, static_cast<std::size_t>(length));
    status = read_into_arrays(path, time_array, value_array);
  }  // the path text goes before anything is raised
  if (!status.ok()) {
    raise_status(status);
    return nullptr;
  }
  PyObject* result = PyTuple_New(2);
  if (result == nullptr) {
    Py_DECREF(time_array);
    Py_DECREF(value_array);
    raise_internal("could not create the result tuple: out of memory");
    return nullptr;
  }
  PyTuple_SET_ITEM(result, 0, time_array);
  PyTuple_SET_ITEM(result, 1, value_array);
  return result;
}

// ---- argument binding ----------------------------------------------------

bool keyword_is_path(PyObject* name) {
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &length);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(utf8, static_cast<std::size_t>(length)) == "path";
}

// Finds the one argument, or raises TypeError and returns nullptr.
PyObject* bind_path(PyObject* const* args, Py_ssize_t positional, PyObject* keyword_names) {
  if (positional > 1) {
    PyErr_Format(PyExc_TypeError, "read_sts() takes 1 positional arguments but %zd were given",
                 positional);
    return nullptr;
  }
  PyObject* path = positional == 1 ? args[0] : nullptr;
  const Py_ssize_t keywords = keyword_names != nullptr ? PyTuple_GET_SIZE(keyword_names) : 0;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GET_ITEM(keyword_names, i);
    if (!keyword_is_path(name)) {
      PyErr_Format(PyExc_TypeError, "read_sts() got an unexpected keyword argument '%U'", name);
      return nullptr;
    }
    if (path != nullptr) {
      PyErr_SetString(PyExc_TypeError, "read_sts() got multiple values for argument 'path'");
      return nullptr;
    }
    path = args[static_cast<std::size_t>(positional + i)];
  }
  if (path == nullptr) {
    PyErr_SetString(PyExc_TypeError, "read_sts() missing 1 required positional argument: 'path'");
    return nullptr;
  }
  if (!PyUnicode_Check(path)) {
    if (path == Py_None) {
      PyErr_SetString(PyExc_TypeError, "argument 'path': 'None' is not an instance of 'str'");
    } else if (PyObject* name = PyType_GetQualName(Py_TYPE(path))) {
      PyErr_Format(PyExc_TypeError, "argument 'path': '%U' object is not an instance of 'str'",
                   name);
      Py_DECREF(name);
    }
    return nullptr;
  }
  return path;
}

// self is the module (the function is bound to it in exec_module); the entry
// keeps no per-module state, so it is unused.
PyObject* read_sts(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                   PyObject* keyword_names) {
  PyObject* path = bind_path(args, PyVectorcall_NARGS(static_cast<std::size_t>(nargsf)), keyword_names);
  if (path == nullptr) return nullptr;
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(path, &length);  // strict: lone surrogates raise
  if (utf8 == nullptr) return nullptr;
  return read_sts_impl(utf8, length);
}

// ---- module --------------------------------------------------------------

PyMethodDef read_sts_definition = {
    "read_sts",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_sts)),
    METH_FASTCALL | METH_KEYWORDS,
    "read_sts(path)\n--\n\n",
};

// Returns a new reference to the module's __all__ list, creating it if absent.
PyObject* module_all_list(PyObject* module) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr) return nullptr;
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return nullptr;
    }
    return all;
  }
  if (!PyList_Check(all)) {
    Py_DECREF(all);
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return nullptr;
  }
  return all;
}

int exec_module(PyObject* module) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return -1;
  PyObject* function = PyCMethod_New(&read_sts_definition, module, module_name, nullptr);
  Py_DECREF(module_name);
  if (function == nullptr) return -1;

  int result = -1;
  PyObject* all = nullptr;
  PyObject* name = PyObject_GetAttrString(function, "__name__");
  if (name == nullptr) goto done;
  if (!PyUnicode_Check(name)) {
    PyErr_SetString(PyExc_TypeError, "__name__ must be a str");
    goto done;
  }
  all = module_all_list(module);
  if (all == nullptr) goto done;
  if (PyList_Append(all, name) < 0) {
    PyErr_Clear();
    raise_internal("could not append __name__ to __all__");
    goto done;
  }
  result = PyObject_SetAttr(module, name, function);
#if defined(LOXBAR_TEST_HOOKS)
  if (result == 0) result = add_test_hooks(module);
#endif

done:
  Py_XDECREF(all);
  Py_XDECREF(name);
  Py_DECREF(function);
  return result;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "loxbar",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace loxbar

PyMODINIT_FUNC PyInit_loxbar() { return PyModuleDef_Init(&loxbar::module_definition); }
