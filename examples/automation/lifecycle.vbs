' The life cycle of a parser: setting Expression only stores the text, reading
' Compiled compiles it, reading Result evaluates it; variables stay from one text to
' the next until RemoveAll. Run with:  cscript //nologo lifecycle.vbs
Option Explicit

Dim parser, compiled, result
Set parser = CreateObject("Quillet.Formion")

Function Names()
    Dim variable
    Names = ""
    For Each variable In parser.Variables
        Names = Names & " " & variable.Name
    Next
End Function

parser.Expression = "a + b"                          ' stores the text, nothing more
WScript.Echo "Before Compiled: Result.IsNull = " & parser.Result.IsNull & ", variables:" & Names()
compiled = parser.Compiled                           ' compiles, creating a and b
WScript.Echo "After Compiled: variables:" & Names()
parser.Variables("a").Value = 1
parser.Variables("b").Value = 2
WScript.Echo "a + b = " & parser.Result.Value

parser.Expression = "a * c"                          ' a new text: no program, no result
WScript.Echo "New text: Result.IsNull = " & parser.Result.IsNull
compiled = parser.Compiled
WScript.Echo "Compiled again: variables:" & Names() & " (a keeps " & parser.Variables("a").Value & ")"

parser.Expression = "d + (e"                         ' a syntax error after d
On Error Resume Next
compiled = parser.Compiled
WScript.Echo "Failed compile: error " & parser.Error.Code & ", variables:" & Names()
On Error GoTo 0

parser.Variables.RemoveAll
WScript.Echo "After RemoveAll: " & parser.Variables.Count & " variables"

' The result is kept until a variable changes: with Random, the same draw comes back.
parser.Randomize 0                                   ' 0 restarts the sequence; other seeds use the clock
parser.Expression = "Random() + x"
compiled = parser.Compiled
parser.Variables("x").Value = 0
WScript.Echo "Random() + x: " & parser.Result.AsString & ", again: " & parser.Result.AsString
parser.Variables("x").Value = 0                      ' any assignment counts as a change
WScript.Echo "After x = 0: " & parser.Result.AsString

' Unary minus binds tighter than ^: (-3)^2.
parser.Expression = "-3^2"
compiled = parser.Compiled
WScript.Echo "-3^2 = " & parser.Result.AsString

' The program refers to its variables by position, and the same text keeps its
' program: after RemoveAll it reads positions where no variable stands.
parser.Expression = "p * q"
compiled = parser.Compiled                           ' creates p and q
parser.Variables.RemoveAll
parser.Expression = "p * q"                          ' the same text: the old program stays
compiled = parser.Compiled                           ' True, and creates nothing
WScript.Echo "Same text after RemoveAll: variables:" & Names()
On Error Resume Next
Set result = parser.Result
WScript.Echo "Result: error " & parser.Error.Code & ", " & Err.Description
On Error GoTo 0

' A formula with only its own variables: clear, then set the text and compile.
parser.Expression = ""                               ' a different text drops the old program
parser.Variables.RemoveAll                           ' before compiling, which creates the variables
parser.Expression = "p * q"
compiled = parser.Compiled
WScript.Echo "Cleared, then set: variables:" & Names()
