// The executable that makes the test executables' precompiled header
// (vesk_test_pch_donor in cmake/VeskTesting.cmake); it has no cases.
