// Drives pictures through the lookahead and the reference picture manager the way the encoder
// top does with one frame encoder: each released picture is set up, prepared, finished (its
// references released) and followed by recycling.
#ifndef OVRA_TESTS_PICTUREPIPELINE_H
#define OVRA_TESTS_PICTUREPIPELINE_H

#include "DPB.h"
#include "GopFixture.h"
#include "Lookahead.h"
#include "TComPic.h"

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class PicturePipeline
{
public:
    // Called for every prepared picture, then with the POCs recycled after it finished.
    typedef std::function<void(ovra::TComPic*, const std::vector<int>& recycled)> Observer;

    explicit PicturePipeline(const ovra_param_t& param)
    {
        ovra_param_t setup = param;
        setup.logLevel = OVRA_LOG_NONE;
        ovra_setup_primitives(&setup, -1);
        configureGOP(m_cfg, setup);
        m_lookahead.reset(new ovra::Lookahead(&m_cfg));
        m_dpb.reset(new ovra::DPB(&m_cfg));
    }

    ~PicturePipeline()
    {
        m_dpb->m_pictures.clear();
        for (ovra::TComPic* pic : m_created)
            delete pic;
    }

    // Feeds one new picture; pictures the lookahead releases are encoded at once.
    void addPicture(const Observer& observer)
    {
        ovra::TComPic* pic;
        if (m_freeList.empty())
        {
            pic = new ovra::TComPic;
            ovra::TComCropWindow window;
            pic->create(64, 64, 32, 32, 3, window, window, m_cfg.m_param.bframes);
            m_created.push_back(pic);
        }
        else
        {
            pic = m_freeList.back();
            m_freeList.pop_back();
        }
        pic->getSlice()->m_poc = ++m_lastPoc;
        m_lookahead->addPicture(pic);
        encodeReleased(observer);
    }

    void flush(const Observer& observer)
    {
        m_lookahead->flush();
        encodeReleased(observer);
    }

    ovra::TEncCfg m_cfg;
    std::unique_ptr<ovra::Lookahead> m_lookahead;
    std::unique_ptr<ovra::DPB> m_dpb;
    std::list<ovra::TComPic*> m_freeList;
    std::list<ovra::TComPic*> m_created;
    int m_lastPoc = -1;

private:
    void encodeReleased(const Observer& observer)
    {
        while (!m_lookahead->m_outputQueue.empty())
        {
            ovra::TComPic* pic = m_lookahead->m_outputQueue.front();
            m_lookahead->m_outputQueue.pop_front();

            // What the frame encoder's slice set-up leaves for the reference manager.
            ovra::TComSlice* slice = pic->getSlice();
            slice->initSlice();
            slice->m_sliceType = m_cfg.isKeyPicture(pic->getPOC()) ? ovra::SLICE_I : ovra::SLICE_B;
            m_dpb->prepareEncode(pic);

            // The frame encoder releases its references when the picture is done.
            const int lists = slice->isInterB() ? 2 : (slice->isInterP() ? 1 : 0);
            for (int list = 0; list < lists; list++)
                for (int i = 0; i < slice->m_numRefIdx[list]; i++)
                    slice->m_refPicList[list][i]->m_countRefEncoders--;

            size_t before = m_freeList.size();
            m_dpb->recycleUnreferenced(pic, m_freeList);
            std::vector<int> recycled;
            for (auto it = std::next(m_freeList.begin(), (long)before); it != m_freeList.end(); ++it)
                recycled.push_back((*it)->getPOC());
            std::sort(recycled.begin(), recycled.end());
            observer(pic, recycled);
        }
    }
};

#endif // OVRA_TESTS_PICTUREPIPELINE_H
