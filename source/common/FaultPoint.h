// Fault points of the test build: a named place that throws std::bad_alloc on its n-th passage
// (counted over the process), chosen by OVRA_FAULT_POINT=name:n in the environment. Without
// OVRA_FAULT_POINTS a fault point compiles to nothing.
#ifndef OVRA_FAULTPOINT_H
#define OVRA_FAULTPOINT_H

namespace ovra {

#ifdef OVRA_FAULT_POINTS
void faultPoint(const char* name);
#else
inline void faultPoint(const char*) {}
#endif

} // namespace ovra

#endif // OVRA_FAULTPOINT_H
