// QuorvelDataPage: the card's "贡献数据" action.
#include "QuorvelDataPage.h"

#include "upload/UploadDialog.h"

void QuorvelDataPage::runUploadDialog(const QString& seriesId)
{
    // Nothing on the page changes with an upload: no refresh afterwards.
    UploadDialog::contribute(this, seriesId);
}
