// Short-term reference picture set of a slice, and the counted list of candidate sets an SPS holds.
#ifndef OVRA_TCOMREFERENCEPICTURESET_H
#define OVRA_TCOMREFERENCEPICTURESET_H

#include <cstdint>

namespace ovra {

static const int MAX_NUM_REF_PICS = 16;

class TComReferencePictureSet
{
public:
    int32_t m_sourceIdxMinus1 = 0;  // delta_idx_minus1 of inter set prediction
    int32_t m_rpsDelta = 0;         // delta RPS of inter set prediction
    int32_t m_idcCount = 0;
    int32_t m_idcValues[MAX_NUM_REF_PICS + 1] = {};
    int32_t m_entryCount = 0;
    int32_t m_negativeCount = 0;
    int32_t m_positiveCount = 0;
    int32_t m_pocDeltas[MAX_NUM_REF_PICS] = {};  // negatives closest first, then positives closest first
    bool    m_usedByCurrent[MAX_NUM_REF_PICS] = {};
    int32_t m_pocs[MAX_NUM_REF_PICS] = {};
    bool    m_interPredicted = false;
    int32_t m_longTermCount = 0;
    bool    m_msbPresent[MAX_NUM_REF_PICS] = {};

    void setUsed(int i, bool used) { m_usedByCurrent[i] = used; }
    bool getUsed(int i) const { return m_usedByCurrent[i]; }
    void setDeltaPOC(int i, int delta) { m_pocDeltas[i] = delta; }
    int  getDeltaPOC(int i) const { return m_pocDeltas[i]; }
    void setPOC(int i, int poc) { m_pocs[i] = poc; }
    int  getPOC(int i) const { return m_pocs[i]; }
    void setNumberOfPictures(int n) { m_entryCount = n; }
    int  getNumberOfPictures() const { return m_entryCount; }
    void setNumberOfNegativePictures(int n) { m_negativeCount = n; }
    int  getNumberOfNegativePictures() const { return m_negativeCount; }
    void setNumberOfPositivePictures(int n) { m_positiveCount = n; }
    int  getNumberOfPositivePictures() const { return m_positiveCount; }
    void setNumberOfLongtermPictures(int n) { m_longTermCount = n; }
    int  getNumberOfLongtermPictures() const { return m_longTermCount; }
    void setInterRPSPrediction(bool flag) { m_interPredicted = flag; }
    bool getInterRPSPrediction() const { return m_interPredicted; }
    void setDeltaRIdxMinus1(int x) { m_sourceIdxMinus1 = x; }
    int  getDeltaRIdxMinus1() const { return m_sourceIdxMinus1; }
    void setDeltaRPS(int x) { m_rpsDelta = x; }
    int  getDeltaRPS() const { return m_rpsDelta; }
    void setNumRefIdc(int x) { m_idcCount = x; }
    int  getNumRefIdc() const { return m_idcCount; }
    void setRefIdc(int i, int idc) { m_idcValues[i] = idc; }
    int  getRefIdc(int i) const { return m_idcValues[i]; }
    void setCheckLTMSBPresent(int i, bool present) { m_msbPresent[i] = present; }
    bool getCheckLTMSBPresent(int i) const { return m_msbPresent[i]; }

    // Appends the picture `poc`, `delta` from the current one, to the negative or positive ones.
    void addPicture(int poc, int delta, bool used);

    // Orders the entries by ascending delta (used flags and POCs travel along), then reverses
    // the negative ones so that the closest preceding picture comes first.
    void sortDeltaPOC();

private:
    void swapEntries(int a, int b);
};

class TComRPSList
{
public:
    TComRPSList() = default;
    ~TComRPSList() { destroy(); }
    TComRPSList(const TComRPSList&) = delete;
    TComRPSList& operator=(const TComRPSList&) = delete;

    void create(int count);
    void destroy();

    TComReferencePictureSet* getReferencePictureSet(int i) { return &m_sets[i]; }
    int getNumberOfReferencePictureSets() const { return m_count; }

private:
    TComReferencePictureSet* m_sets = nullptr;
    int m_count = 0;
};

} // namespace ovra

#endif // OVRA_TCOMREFERENCEPICTURESET_H
