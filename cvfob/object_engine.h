#pragma once
// The engine of CvfobReadObject, CvfobWriteObject and CvfobDeleteObject.
#include "cvfob/operation_record.h"

namespace cvfob {

// Runs the operation of a filled record under the global mutex and returns
// its status. It looks at the object's flag word first (waiting there for a
// missing token when asked), asks before an existing object is rewritten or
// deleted (CVFOB_OP_CONFIRM), initialises an uninitialised token for a
// write (on demand), asks for a PIN the object needs (CVFOB_OP_ASK_USER;
// again after a wrong one) and makes the server call, in a worker thread
// behind the busy dialog with CVFOB_OP_THREAD. After every dialog it looks
// at the object again before it acts: the mutex was given up meanwhile.
// A write replaces the object in one call: it never deletes it first.
CvtStatus ExecuteOperation(OperationRecord& record);

}  // namespace cvfob
