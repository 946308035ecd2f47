#ifndef KorQuilErrorSeverity_h
#define KorQuilErrorSeverity_h
// Severity of a knowledge-engine error.
struct KorQuilErrorSeverity {
  enum Severity : int { Error = 0, Warning = 1, Information = 2 };
};
#endif
