// What the data tree reports to the broker's statistics: one count per saved file written.
// The statistics object derives from it, so the broker hands its statistics to
// DataMgr::Init as they are; the tree library needs nothing else of them.
#pragma once

class QoPushPullSaveCounter {
public:
    virtual ~QoPushPullSaveCounter() = default;
    virtual void inc_saves() = 0;
};
