// The main window's form by itself: its controls as created, and which handler
// each event reaches.

#include <gtest/gtest.h>

#include <wx/app.h>

#include <map>
#include <string>

#include "WxText.h"

#define protected public
#include "MainFrameBase.h"
#undef protected

namespace {

// The form with handlers that count what reaches them and let it pass on.
class CountingForm : public MainFrameBase {
public:
    CountingForm() : MainFrameBase(nullptr, wxID_ANY, wxT("form")) {}
    std::map<std::string, int> reached;

    void OnAddressEntered(wxCommandEvent& e) override { count("address", e); }
    void OnShowHiddenPages(wxMouseEvent& e) override { count("pages", e); }
    void OnDeviceSelected(wxCommandEvent& e) override { count("device", e); }
    void OnStatusBoxMouse(wxMouseEvent& e) override { count("box", e); }
    void OnTagFilterChanged(wxCommandEvent& e) override { count("tagFilter", e); }
    void OnClearAll(wxCommandEvent& e) override { count("clearAll", e); }

private:
    void count(const std::string& what, wxEvent& e)
    {
        ++reached[what];
        e.Skip();
    }
};

TEST(Form, ControlsAsCreated)
{
    CountingForm* form = new CountingForm;
    EXPECT_EQ(form->m_notebook->GetPageCount(), 3u);
    EXPECT_EQ(utf8(form->m_notebook->GetPageText(0)), "Device info");
    EXPECT_EQ(utf8(form->m_notebook->GetPageText(1)), "Database");
    EXPECT_EQ(utf8(form->m_notebook->GetPageText(2)), "Inspect");
    EXPECT_EQ(form->m_notebook->GetSelection(), 0);
    for (wxGrid* grid : {form->m_databaseGrid, form->m_inspectGrid}) {
        EXPECT_EQ(grid->GetNumberRows(), 1);
        EXPECT_EQ(grid->GetNumberCols(), 4);
        EXPECT_EQ(utf8(grid->GetColLabelValue(0)), "Name");
        EXPECT_EQ(utf8(grid->GetColLabelValue(3)), "Description");
        EXPECT_EQ(grid->GetColSize(3), 340);
    }
    EXPECT_FALSE(form->m_databaseGrid->IsEditable());
    EXPECT_TRUE(form->m_inspectGrid->IsEditable());
    EXPECT_EQ(utf8(form->m_pvValue->GetLabel()), "MyLabel");
    EXPECT_EQ(utf8(form->m_productTypeValue->GetLabel()), "MyLabel");
    EXPECT_EQ(utf8(form->m_lastResponseValue->GetLabel()), "0");
    EXPECT_EQ(utf8(form->m_commReservedBox->GetLabel()), "Reserverd");
    EXPECT_EQ(utf8(form->m_longitudinalParityBox->GetLabel()), "Longditudinal partity error");
    for (wxCheckBox* box : form->statusBoxes())
        EXPECT_FALSE(box->GetValue());
    EXPECT_EQ(form->m_statusBar->GetFieldsCount(), 2);
    EXPECT_FALSE(form->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(form->HasFlag(wxMAXIMIZE_BOX));
    form->Destroy();
}

TEST(Form, EveryMouseEventOnAStatusBoxReachesItsHandlerOnce)
{
    CountingForm* form = new CountingForm;
    const wxEventType types[] = {
        wxEVT_LEFT_DOWN,   wxEVT_LEFT_UP,      wxEVT_MIDDLE_DOWN,   wxEVT_MIDDLE_UP,    wxEVT_RIGHT_DOWN,
        wxEVT_RIGHT_UP,    wxEVT_AUX1_DOWN,    wxEVT_AUX1_UP,       wxEVT_AUX2_DOWN,    wxEVT_AUX2_UP,
        wxEVT_MOTION,      wxEVT_LEFT_DCLICK,  wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK, wxEVT_AUX1_DCLICK,
        wxEVT_AUX2_DCLICK, wxEVT_LEAVE_WINDOW, wxEVT_ENTER_WINDOW,  wxEVT_MOUSEWHEEL};
    for (wxCheckBox* box : form->statusBoxes())
        for (wxEventType type : types) {
            wxMouseEvent e(type);
            e.SetEventObject(box);
            box->GetEventHandler()->ProcessEvent(e);
        }
    EXPECT_EQ(form->reached["box"], 16 * 19);

    // Enter in the address field reaches its handler; typing alone does not.
    form->m_addressField->SetValue(wxT("10.0.0.5"));
    EXPECT_EQ(form->reached["address"], 0);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, form->m_addressField->GetId());
    enter.SetEventObject(form->m_addressField);
    form->m_addressField->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(form->reached["address"], 1);

    form->m_tagFilterField->SetValue(wxT("pv"));
    EXPECT_EQ(form->reached["tagFilter"], 1);
    wxMouseEvent dclick(wxEVT_RIGHT_DCLICK);
    dclick.SetEventObject(form->m_notebook);
    form->m_notebook->GetEventHandler()->ProcessEvent(dclick);
    EXPECT_EQ(form->reached["pages"], 1);
    form->Destroy();
    wxTheApp->Yield(true);
}

}  // namespace
