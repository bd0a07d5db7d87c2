// The shared driver library's own source file: its code comes whole from the
// static libraries of the layers (qv_driver_code in CMakeLists.txt).
