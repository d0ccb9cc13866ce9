// The lookahead queue: holds input pictures, places each in the GOP structure (slice type and
// GOP entry) and releases them in coding order.
#ifndef OVRA_LOOKAHEAD_H
#define OVRA_LOOKAHEAD_H

#include <list>

namespace ovra {

class TComPic;
class TEncCfg;

class Lookahead
{
public:
    explicit Lookahead(TEncCfg* config);

    // Builds the picture's half-resolution copy and queues it; a full queue releases pictures.
    void addPicture(TComPic* pic);

    // Releases the next pictures of a queue that will not fill up any more.
    void flush();

    TEncCfg* m_config;
    int m_numDecided = 0;
    std::list<TComPic*> m_inputQueue;
    std::list<TComPic*> m_outputQueue;  // released pictures in coding order; the encoder top takes the front

private:
    // The first picture alone as I; afterwards one GOP in table order, skipping the entries
    // whose position lies beyond the queue.
    void slicetypeDecide();
};

} // namespace ovra

#endif // OVRA_LOOKAHEAD_H
