#include "handoff.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#define PY_ARRAY_UNIQUE_SYMBOL loxbar_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

// The table and the runtime feature version that NumPy's macros read. The
// version picks the descriptor layout: NumPy 2's from feature version 18 on.
void** PyArray_API = nullptr;
int PyArray_RUNTIME_VERSION = 0;

namespace loxbar {
namespace {

constexpr const char* owner_capsule_name = "loxbar.buffer";
constexpr const char* no_numpy_text = "Failed to access NumPy array API capsule";

// Takes the pending Python exception and returns its text.
std::string take_python_error() {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* error = PyErr_GetRaisedException();
#else
  PyObject *type = nullptr, *error = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &error, &traceback);
  PyErr_NormalizeException(&type, &error, &traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
#endif
  std::string text = "unknown error";
  if (error != nullptr) {
    if (PyObject* str = PyObject_Str(error); str != nullptr) {
      if (const char* utf8 = PyUnicode_AsUTF8(str); utf8 != nullptr) {
        text = std::string(Py_TYPE(error)->tp_name).append(": ").append(utf8);
      }
      Py_DECREF(str);
    }
    Py_DECREF(error);
  }
  PyErr_Clear();
  return text;
}

std::atomic<bool> numpy_table_ready{false};

// The major version of the running NumPy, or -1 with an exception set.
long numpy_major_version(PyObject* numpy) {
  PyObject* version = PyObject_GetAttrString(numpy, "__version__");
  if (version == nullptr) return -1;
  PyObject* lib = PyObject_GetAttrString(numpy, "lib");
  PyObject* parsed = nullptr;
  if (lib != nullptr) {
    PyObject* numpy_version = PyObject_GetAttrString(lib, "NumpyVersion");
    if (numpy_version != nullptr) {
      parsed = PyObject_CallOneArg(numpy_version, version);
      Py_DECREF(numpy_version);
    }
    Py_DECREF(lib);
  }
  Py_DECREF(version);
  if (parsed == nullptr) return -1;
  PyObject* major = PyObject_GetAttrString(parsed, "major");
  Py_DECREF(parsed);
  if (major == nullptr) return -1;
  const long value = PyLong_AsLong(major);
  Py_DECREF(major);
  return value;
}

// The C-API table of the running NumPy, or nullptr with an exception set.
void** import_numpy_table() {
  PyObject* numpy = PyImport_ImportModule("numpy");
  if (numpy == nullptr) return nullptr;
  const long major = numpy_major_version(numpy);
  Py_DECREF(numpy);
  if (major < 0) return nullptr;

  PyObject* multiarray =
      PyImport_ImportModule(major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray");
  if (multiarray == nullptr) return nullptr;
  PyObject* capsule = PyObject_GetAttrString(multiarray, "_ARRAY_API");
  Py_DECREF(multiarray);
  if (capsule == nullptr) return nullptr;
  if (!PyCapsule_CheckExact(capsule)) {
    Py_DECREF(capsule);
    PyErr_SetString(PyExc_TypeError, "_ARRAY_API is not a capsule");
    return nullptr;
  }
  void** table = static_cast<void**>(PyCapsule_GetPointer(capsule, nullptr));
  Py_DECREF(capsule);
  return table;
}

// The cache of datetime descriptors by unit, shared by all time arrays. Its
// lock also guards the one publication of NumPy's table. A thread that finds
// the lock busy detaches from the interpreter while it waits.
PyArray_Descr* datetime_descriptors[NPY_DATETIME_NUMUNITS] = {};

#if PY_VERSION_HEX >= 0x030D0000
PyMutex descriptor_lock = {};
bool make_descriptor_lock() { return true; }
void lock_descriptors() { PyMutex_Lock(&descriptor_lock); }
void unlock_descriptors() { PyMutex_Unlock(&descriptor_lock); }
#else
PyThread_type_lock descriptor_lock = nullptr;  // made under the interpreter lock
bool make_descriptor_lock() {
  if (descriptor_lock == nullptr) descriptor_lock = PyThread_allocate_lock();
  return descriptor_lock != nullptr;
}
void lock_descriptors() {
  if (PyThread_acquire_lock(descriptor_lock, NOWAIT_LOCK) == PY_LOCK_ACQUIRED) return;
  Py_BEGIN_ALLOW_THREADS
  PyThread_acquire_lock(descriptor_lock, WAIT_LOCK);
  Py_END_ALLOW_THREADS
}
void unlock_descriptors() { PyThread_release_lock(descriptor_lock); }
#endif

// NumPy's C-API version getters, slots 0 and 211 of its table, called
// through a table that has not been published yet.
constexpr int abi_version_slot = 0;
constexpr int feature_version_slot = 211;

unsigned int table_version(void** table, int slot) {
  return reinterpret_cast<unsigned int (*)()>(table[slot])();
}

std::string hex(unsigned int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Takes NumPy's table on first use. Racing first calls each import NumPy and
// check its table on their own, and no lock is held while NumPy's Python code
// runs; only a table that fits is published, once, under the descriptor
// cache's lock, before the flag that lets every later call use it.
Status load_numpy_table() {
  if (numpy_table_ready.load(std::memory_order_acquire)) return {};
  void** table = import_numpy_table();
  if (table == nullptr) {
    // Ctrl-C or an exit request while NumPy's Python code ran is not a broken
    // NumPy: the caller gets it unchanged and nothing is kept, so a later
    // call tries the import again. Whether that one succeeds is up to NumPy:
    // an import cut off halfway may leave it unloadable in this process, as a
    // plain `import numpy` interrupted at the same point does.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)) {
      return Status::python_exception_set();
    }
    return Status::internal(std::string(no_numpy_text) + ": " + take_python_error());
  }

  const unsigned int abi_version = table_version(table, abi_version_slot);
  const unsigned int feature_version = table_version(table, feature_version_slot);
  if (NPY_VERSION < abi_version || NPY_FEATURE_VERSION > feature_version) {
    return Status::internal(std::string(no_numpy_text) + ": the running NumPy's C API (ABI 0x" +
                            hex(abi_version) + ", feature version " +
                            std::to_string(feature_version) + ") does not fit this build");
  }
  if (!make_descriptor_lock()) return Status::internal("could not create the descriptor cache's lock");
  lock_descriptors();
  if (!numpy_table_ready.load(std::memory_order_relaxed)) {
    PyArray_API = table;
    PyArray_RUNTIME_VERSION = static_cast<int>(feature_version);
    numpy_table_ready.store(true, std::memory_order_release);
  }
  unlock_descriptors();
  return {};
}

// A new reference to the datetime64 descriptor of `unit`, or nullptr with an
// exception set.
PyArray_Descr* datetime_descriptor(NPY_DATETIMEUNIT unit) {
  if (!make_descriptor_lock()) {
    PyErr_NoMemory();
    return nullptr;
  }
  lock_descriptors();
  PyArray_Descr* descriptor = datetime_descriptors[unit];
  if (descriptor == nullptr) {
    descriptor = PyArray_DescrNewFromType(NPY_DATETIME);
    if (descriptor != nullptr) {
      auto* metadata = reinterpret_cast<PyArray_DatetimeDTypeMetaData*>(
          PyDataType_C_METADATA(descriptor));
      if (metadata == nullptr) {
        Py_DECREF(descriptor);
        descriptor = nullptr;
        PyErr_SetString(PyExc_SystemError, "a new datetime64 descriptor came without its metadata");
      } else {
        metadata->meta.base = unit;
        metadata->meta.num = 1;
        datetime_descriptors[unit] = descriptor;  // the cache keeps this reference
      }
    }
  }
  Py_XINCREF(descriptor);
  unlock_descriptors();
  return descriptor;
}

void free_owned_buffer(PyObject* capsule) {
  std::free(PyCapsule_GetPointer(capsule, owner_capsule_name));
}

// An array of `rank` dimensions over `data`, which its new owner frees. The
// owner is made first, so the buffer is freed on every failure. Steals
// `descriptor`; returns nullptr with an exception set.
PyObject* array_over(void* data, PyArray_Descr* descriptor, int rank, npy_intp* dimensions,
                     npy_intp* strides) {
  PyObject* owner = PyCapsule_New(data, owner_capsule_name, free_owned_buffer);
  if (owner == nullptr) {
    std::free(data);
    Py_XDECREF(descriptor);
    return nullptr;
  }
  if (descriptor == nullptr) {
    Py_DECREF(owner);
    return nullptr;
  }
  PyObject* array = PyArray_NewFromDescr(&PyArray_Type, descriptor, rank, dimensions, strides,
                                         data, NPY_ARRAY_WRITEABLE, nullptr);
  if (array == nullptr) {
    Py_DECREF(owner);
    return nullptr;
  }
  // Takes over the owner's reference, also when it fails.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) < 0) {
    Py_DECREF(array);
    return nullptr;
  }
  return array;
}

}  // namespace

Status hand_off(RowBuffers& rows, PyObject*& time_array, PyObject*& value_array) {
  const std::size_t row_count = rows.row_count();
  if (row_count == 0 || rows.values.size() != row_count * values_per_row) {
    return Status::internal("row buffers out of step: " + std::to_string(row_count) +
                            " time stamps, " + std::to_string(rows.values.size()) + " values");
  }
  if (Status status = load_numpy_table(); !status.ok()) return status;

  npy_intp time_dimensions[1] = {static_cast<npy_intp>(row_count)};
  npy_intp time_strides[1] = {sizeof(std::int64_t)};
  PyArray_Descr* time_descriptor = datetime_descriptor(NPY_FR_ms);
  PyObject* times = array_over(rows.times.release(), time_descriptor, 1, time_dimensions,
                               time_strides);
  if (times == nullptr) return Status::internal("could not create the time array: " + take_python_error());

  npy_intp value_dimensions[2] = {static_cast<npy_intp>(row_count),
                                  static_cast<npy_intp>(values_per_row)};
  npy_intp value_strides[2] = {static_cast<npy_intp>(values_per_row * sizeof(float)),
                               sizeof(float)};
  PyObject* values = array_over(rows.values.release(), PyArray_DescrFromType(NPY_FLOAT), 2,
                                value_dimensions, value_strides);
  if (values == nullptr) {
    Py_DECREF(times);
    return Status::internal("could not create the value array: " + take_python_error());
  }
  time_array = times;
  value_array = values;
  return {};
}

}  // namespace loxbar
