' A formula over 1,000 rows: compile the text once, then for every row assign the
' variables and read the result. Run with:  cscript //nologo formula_rows.vbs
Option Explicit

Dim parser, price, quantity, discount, result, total, row
Set parser = CreateObject("Quillet.Formion")
parser.Expression = "Price * Quantity * (1 - Discount%)"
If Not parser.Compiled Then WScript.Quit 1   ' compiles now; a syntax error raises here

' Compiling created the three variables. Their objects stay valid while the parser
' lives, so fetch them once instead of looking them up by name in every row.
Set price = parser.Variables("Price")
Set quantity = parser.Variables("Quantity")
Set discount = parser.Variables("Discount")

total = 0
For row = 1 To 1000
    price.Value = 1 + (row Mod 40) * 0.25
    quantity.Value = 1 + row Mod 12
    discount.Value = 5 * (row Mod 4)
    Set result = parser.Result                 ' evaluates, because a variable changed
    total = total + result.AsFloat
    If row <= 3 Or row > 997 Then
        WScript.Echo "Row " & row & ": " & price.Value & " x " & quantity.Value & " less " & _
            discount.Value & "% = " & result.AsString
    End If
Next
WScript.Echo "Total of 1000 rows: " & FormatNumber(total, 2, True, False, False)
