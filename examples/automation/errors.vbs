' Errors: every failing call raises the automation error &H8000FFFF with the engine's
' message; the parser's Error property holds the engine's code and the position of the
' error in the text. Run with:  cscript //nologo errors.vbs
Option Explicit

Dim parser : Set parser = CreateObject("Quillet.Formion")
parser.Variables.Add("x").Value = 0   ' declared ahead, so compiling finds it assigned

Sub Try(text)
    Dim compiled, value
    parser.Expression = text
    On Error Resume Next
    ' Not "If parser.Compiled Then": when an If condition raises, Resume Next goes on
    ' inside the If, and reading Result would clear the error record.
    compiled = parser.Compiled                                ' compile errors raise here
    If Err.Number = 0 Then value = parser.Result.AsString     ' run-time errors raise here
    If Err.Number = 0 Then
        WScript.Echo """" & text & """ = " & value
    Else
        ShowError text, Err.Number
    End If
    On Error GoTo 0
End Sub

Sub ShowError(text, number)
    Dim failure, lines
    Set failure = parser.Error
    WScript.Echo """" & text & """"
    ' Compile errors (codes below 4096) point at a character of the text.
    If failure.Code < 4096 And failure.Pos >= 0 Then WScript.Echo Space(failure.Pos + 1) & "^"
    ' The message's first line; compile errors add a second one, "Pos: n".
    lines = Split(failure.Message, vbCrLf)
    WScript.Echo "  error " & failure.Code & " (&H" & Hex(number) & "): " & lines(0)
End Sub

Try "Mean(1, 2) / 2"
Try "1 + (2 * 3"
Try "(1 + 2) * 3)"
Try "Max(1, 2 # 3)"
Try "Sqrt(1, 2)"
Try "Average(1, 2)"
Try "1e"
Try "   "
Try "y + 1"
Try "1 / x"
Try "7 div x"
Try "Ln(x)"

' A value the engine cannot take fails at once. Error still holds the last compile or
' evaluation error: only Compiled and Result record errors there.
On Error Resume Next
parser.Variables("x").Value = "abc"
WScript.Echo "x = ""abc"": &H" & Hex(Err.Number) & " " & Err.Description
On Error GoTo 0
WScript.Echo "Error.Code is still " & parser.Error.Code

' Looking up what is not there is no error: it gives Nothing.
WScript.Echo "Variables(""NoSuch"") Is Nothing: " & (parser.Variables("NoSuch") Is Nothing)
WScript.Echo "Variables(99) Is Nothing: " & (parser.Variables(99) Is Nothing)
