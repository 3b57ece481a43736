#pragma once
// The family of queueing delay models. No behaviour of its own is used: the system always
// works with its refinement for all buffer sizes.

#include "queueing/delay.h"

class DelayQueueingWithBigBuffers : public Delay {};
