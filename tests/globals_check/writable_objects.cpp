// A library with the writable objects the globals check must find: one at
// namespace scope, one in an unnamed namespace and one at function scope.
int writable_counter = 0;
namespace {
int writable_hidden[4];
}
int writable_bump() {
  static int writable_calls = 0;
  ++writable_hidden[0];
  return ++writable_calls + writable_counter;
}
