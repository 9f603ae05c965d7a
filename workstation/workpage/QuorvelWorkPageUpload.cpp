// QuorvelWorkPage: the export menu's "贡献数据" action.
#include "QuorvelWorkPage.h"

#include "upload/UploadDialog.h"

void QuorvelWorkPage::runUploadDialog()
{
    UploadDialog::contribute(this, currentSeriesId);
}
