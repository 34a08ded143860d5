// Loads Qt's core library (and what it needs) and exits: what any Qt program pays before its
// first line of its own.
#include <QtGlobal>

int main() { return qVersion() != nullptr ? 0 : 1; }
