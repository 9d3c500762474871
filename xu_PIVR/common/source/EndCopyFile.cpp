#include "SecureQuarn.h"

bool secureQuarn::EndCopyFile() {
    // The entries stay for whoever reads them after the copy; the next
    // StartCopyFile drops them.
    m_copyState = 0;
    return true;
}
