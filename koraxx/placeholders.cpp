// Sound hooks of the library's interface that do nothing: sound lives in korasnd.
#include "koraxx.h"

void Sbeep(short) {}

void sonido() {}
