#pragma once
// Emptying a database tree: every record of every node's table.
class TClientDS;

// With the node's link to its master and its filter switched off, empties each child
// subtree and then the node's own dataset; link and filter are restored afterwards (as they were), also
// when a delete fails. Run it inside a supplier transaction: a failure half-way leaves
// the tables to the rollback.
void ClearNodeData(TClientDS& node);
