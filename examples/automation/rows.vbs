' One formula over the rows of a table in one call: FormionRows takes the parser, the
' table (a 2-D array, as Excel's Range.Value gives a range) and the names of its
' columns, and gives back one result per row (a 2-D array, rows by 1).
Option Explicit
Dim parser, rows, data, result, failures, i

' A 2-D array (rows by columns) from a list of rows.
Function Table(list)
    Dim t, r, c
    ReDim t(UBound(list), UBound(list(0)))
    For r = 0 To UBound(list)
        For c = 0 To UBound(list(0))
            t(r, c) = list(r)(c)
        Next
    Next
    Table = t
End Function

Set parser = CreateObject("Quillet.Formion")
parser.Expression = "Price * Quantity * (1 - Discount%)"
Set rows = CreateObject("Quillet.FormionRows")

' The first row holds the names, as a range selected with its header row does.
data = Table(Array(Array("Price", "Quantity", "Discount"), _
                   Array(19.99, 3, 0), _
                   Array(5, 10, 10), _
                   Array(2.5, 4, 50)))
result = rows.Evaluate(parser, data)
For i = LBound(result, 1) To UBound(result, 1)
    WScript.Echo "row " & i & ": " & result(i, 0)
Next

' Without a header row, the names come as a text (or an array of texts).
data = Table(Array(Array(8, 2), Array(1, 0), Array(0, 0), Array(-1, 1)))
parser.Expression = "a / b + Sqrt(a)"
result = rows.Evaluate(parser, data, "a, b")
For i = LBound(result, 1) To UBound(result, 1)
    If VarType(result(i, 0)) = vbError Then
        WScript.Echo "row " & i & ": an error cell"
    Else
        WScript.Echo "row " & i & ": " & result(i, 0)
    End If
Next

' The failed rows: row (as the data counts it), code, position and message.
WScript.Echo rows.ErrorCount & " rows failed:"
failures = rows.Errors
For i = LBound(failures, 1) To UBound(failures, 1)
    WScript.Echo "  row " & failures(i, 0) & ": error " & failures(i, 1) & ", " & failures(i, 3)
Next

' StopAtFirstError: the first failure fails the call, as a Result read would.
rows.StopAtFirstError = True
On Error Resume Next
result = rows.Evaluate(parser, data, "a, b")
failures = rows.Errors
WScript.Echo "Stopped: " & Err.Description & " (error " & parser.Error.Code & " in row " & failures(0, 0) & ")"
Err.Clear

' Bad input changes nothing and says what is wrong.
result = rows.Evaluate(parser, data, "a, c")
WScript.Echo "Bad names: " & Err.Description
result = rows.Evaluate(parser, Array(1, 2, 3), "a")
WScript.Echo "Bad data: " & Err.Description
On Error GoTo 0
