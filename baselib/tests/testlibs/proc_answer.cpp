// A library that the loader tests load and look routines up in.
extern "C" __attribute__((visibility("default"))) int kvo_test_answer() {
  return 42;
}
