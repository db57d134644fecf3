#include "support/key_snapshots.h"

uint16_t KeySnapshotDisplay::readKey() {
    seen.push_back(pc::page());
    return HeadlessDisplay::readKey();
}
