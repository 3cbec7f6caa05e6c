' How values cross between a script and the parser: Int64, Currency, Boolean, text,
' dates, and what the parser refuses. Run with:  cscript //nologo values.vbs
Option Explicit

Dim parser, result
Set parser = CreateObject("Quillet.Formion")

Sub Compile(text)
    parser.Expression = text
    If Not parser.Compiled Then WScript.Quit 1
End Sub

' Int64. 32-bit arithmetic that overflows goes on in Double; a literal beyond the
' 32-bit range is an Int64, and Int64 arithmetic wraps around. Value hands an Int64
' beyond the 32-bit range out as a Double (VBScript has no 64-bit type), so read the
' exact digits through AsString, AsHexadecimal or AsOctal.
Compile "2147483647 + 1"
Set result = parser.Result
WScript.Echo "2147483647 + 1 = " & result.AsString & " (Value is a " & TypeName(result.Value) & ")"
Compile "9007199254740993 * 1"
Set result = parser.Result
WScript.Echo "9007199254740993 * 1 = " & result.AsString & ", hexadecimal " & result.AsHexadecimal
WScript.Echo "  Value is a " & TypeName(result.Value) & ", rounded: " & (result.Value = 9007199254740992)
Compile "9223372036854775807 + 1"
WScript.Echo "9223372036854775807 + 1 = " & parser.Result.AsString & " (wrapped around)"

' Currency: a fixed-point number with four decimals, exact where a Double is not.
Compile "Price * Quantity"
parser.Variables("Price").AsCurrency = 19.99
parser.Variables("Quantity").Value = 3
Set result = parser.Result
WScript.Echo "Price * Quantity = " & result.AsString & " (" & TypeName(result.Value) & ")"
Compile "Price / Quantity"
Set result = parser.Result
WScript.Echo "Price / Quantity = " & result.AsString & " (" & TypeName(result.AsCurrency) & ": four decimals)"
Compile "0.1 + 0.2 = 0.3"
WScript.Echo "In Double, 0.1 + 0.2 = 0.3 is " & parser.Result.AsString
Compile "Price + 0.2 = 0.3"
parser.Variables("Price").AsCurrency = 0.1
WScript.Echo "In Currency, Price + 0.2 = 0.3 is " & parser.Result.AsString & " with Price = 0.1"

' Booleans: True is -1 in arithmetic; comparisons give Booleans.
Compile "Flag * 2"
parser.Variables("Flag").Value = True
WScript.Echo "Flag * 2 = " & parser.Result.AsString & " with Flag = True"
Compile "Quantity > 2"
Set result = parser.Result
WScript.Echo "Quantity > 2 = " & result.AsString & " (" & TypeName(result.Value) & ")"

' Text is read as a number when assigned: a variable never holds text.
parser.Variables("Quantity").Value = "2.5"
WScript.Echo "Quantity = ""2.5"" holds a " & TypeName(parser.Variables("Quantity").Value)

' Dates stay dates through + and -; AsString writes them as year-month-day.
Compile "Due + 30"
parser.Variables("Due").Value = DateSerial(2024, 3, 1)
Set result = parser.Result
WScript.Echo "Due + 30 = " & result.AsString & " (" & TypeName(result.Value) & ")"

' Objects and arrays are refused.
On Error Resume Next
parser.Variables("Due").Value = parser
WScript.Echo "An object: &H" & Hex(Err.Number) & " " & Err.Description
Err.Clear
parser.Variables("Due").Value = Array(1, 2)
WScript.Echo "An array: &H" & Hex(Err.Number) & " " & Err.Description
On Error GoTo 0
