// Resource and control identifiers shared by QuilletDemo.rc and the code.
#pragma once

#define IDD_INPUTBOX 100
#define IDC_INPUTBOX_PROMPT 101
#define IDC_INPUTBOX_EDIT 102
