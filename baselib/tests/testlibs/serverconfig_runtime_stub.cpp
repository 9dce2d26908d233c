// Stands in for the database server's client runtime: the server
// configuration finds the server's bin directory through the loaded module.
extern "C" __attribute__((visibility("default"))) int serverconfig_runtime_stub(void) {
  return 1;
}
