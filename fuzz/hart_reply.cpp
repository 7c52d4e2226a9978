// The HART master driver's reply decoding: the input's first byte is the polling
// address (low 6 bits) and the command the driver expects (the byte itself), the
// rest a reply frame from its delimiter to its checksum as the data link hands it
// over. A reply the driver takes has its data (response code and device status
// first) decoded through a command definition with every kind of item into the
// fuzz tags; the device status picks the alternative of the rest. The request of
// the same definition is then built from the tags the reply wrote.

#include <cstdint>
#include <cstdlib>

#include "ClassDbase.h"
#include "FuzzSupport.h"
#include "HartDriverFrame.h"
#include "HartLink.h"
#include "HartMsg.h"

namespace {

HartMsg::ItemEntry item(int type, int size, const char* tag, int element, uint32_t flags = 0)
{
    HartMsg::ItemEntry e;
    e.type = type;
    e.size = size;
    e.flags = flags;
    e.tag = Dbase::findObject(tag);
    e.element = element;
    return e;
}

HartMsg& definition()
{
    static HartMsg msg = [] {
        fuzz::makeTags();
        HartMsg m;
        for (int a = 0; a < 3; ++a) {
            m.createList(HartMsg::RX);
            m.createList(HartMsg::TX);
            m.addEntry(HartMsg::RX, item(HartMsg::INT, 1, "FZ:INT", 0), a);
            m.addEntry(HartMsg::RX, item(HartMsg::INT, 1, "FZ:INT", 1), a);
        }
        m.addEntry(HartMsg::RX, item(HartMsg::NUM, 4, "FZ:NUM", 0), 0);
        m.addEntry(HartMsg::RX, item(HartMsg::STR, 6, "FZ:STR", 0), 0);
        m.addEntry(HartMsg::RX, item(HartMsg::INT, 3, "FZ:INT", 2), 0);
        m.addEntry(HartMsg::RX, item(HartMsg::STR, 16, "FZ:STR", 1, HartMsg::LATIN), 0);
        m.addEntry(HartMsg::RX, item(HartMsg::INT, 4, "FZ:BAK", 1), 0);
        m.addEntry(HartMsg::RX, item(HartMsg::STR, 32, "FZ:BAKS", 0, HartMsg::LATIN), 1);
        HartMsg::ItemEntry indexed = item(HartMsg::NUM, 4, "FZ:NUM", 0, HartMsg::INDEX);
        indexed.indexTag = Dbase::findObject("FZ:INT");
        indexed.indexElement = 3;
        m.addEntry(HartMsg::RX, item(HartMsg::INT, 1, "FZ:INT", 3), 1);
        m.addEntry(HartMsg::RX, indexed, 1);
        m.addEntry(HartMsg::RX, item(HartMsg::STR, 48, "FZ:STR", 1), 1);
        m.addEntry(HartMsg::RX, item(HartMsg::INT, 7, "FZ:INT", 2), 2);
        m.addEntry(HartMsg::RX, item(HartMsg::STR, 0, "FZ:STR", 0), 2);
        m.addEntry(HartMsg::RX, item(HartMsg::NUM, 4, "FZ:NVR", 0), 2);
        // The request: its first item picks the alternative of the rest.
        m.addEntry(HartMsg::TX, item(HartMsg::INT, 1, "FZ:INT", 1), 0);
        m.addEntry(HartMsg::TX, item(HartMsg::NUM, 4, "FZ:NUM", 0), 0);
        m.addEntry(HartMsg::TX, item(HartMsg::STR, 24, "FZ:STR", 1), 1);
        m.addEntry(HartMsg::TX, item(HartMsg::STR, 32, "FZ:BAKS", 0, HartMsg::LATIN), 1);
        m.addEntry(HartMsg::TX, item(HartMsg::INT, 3, "FZ:INT", 2), 2);
        return m;
    }();
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > static_cast<size_t>(hartlink::maxFrame))
        return 0;
    HartMsg& msg = definition();
    const uint8_t* frame = data + 1;
    const int length = static_cast<int>(size - 1);
    hartframe::Expected expected;
    expected.pollingAddress = data[0] & hartframe::pollingMask;
    static const uint8_t longAddress[5] = {0x80 | 0x26, 0x4E, 0x01, 0x02, 0x03};
    expected.longAddress = longAddress;
    expected.command = data[0];
    int header = 0;
    uint8_t received = 0;
    if (hartframe::checkReply(frame, length, expected, header, received) != hartframe::ReplyCheck::ACCEPTED)
        return 0;
    if (header < 0 || header > length)
        std::abort();
    // As the driver does: every byte between the header and the checksum.
    msg.putBuf(frame + header, length - header - 1, 0);
    uint8_t request[HartMsg::maxData];
    for (int a = 0; a < 3; ++a) {
        msg.prepareTxList(nullptr, a);
        if (msg.getBuf(request, 7, a, static_cast<int>(sizeof request)) > static_cast<int>(sizeof request))
            std::abort();
    }
    return 0;
}
