#pragma once
// The pictures of the tool-bar grid: the images of its operation menu and of its tool bar
// in grid mode, and the tool bar's images in card mode. Each grid owns one set. The
// pictures are drawn by the program itself; their numbers are the indexes the tool bar and
// the menu use:
//
//   grid images: 0 卡片编辑界面, 1 连接到主库, 2 设置字段锁定, 3 设置显示字段, 4 设置数据携带,
//     5 当前记录信息, 6 简单统计, 7 生成文本, 8 快速打印, 9 查找, 10 查找下一个, 11 过滤,
//     12 批量, 13 索引, 14 选中, 15 审核必录项, 16 重新审核, 17 Excel导入、导出,
//     18 断开连接, 19 插入记录, 20 删除记录;
//   card images: 0 网格编辑, 1 移到最前记录, 2 移到前一记录, 3 移到后一记录, 4 移到最后记录,
//     5 插入记录, 6 删除记录.

#include <QIcon>
#include <vector>

namespace gui {

class TBarDsgridImages {
 public:
  static constexpr int kGridImageCount = 21;
  static constexpr int kCardImageCount = 7;
  // The side of every picture, in pixels.
  static constexpr int kImageSize = 16;

  TBarDsgridImages();
  const std::vector<QIcon>& GridImageList() const { return grid_; }
  const std::vector<QIcon>& CardImageList() const { return card_; }
  // Image index of a list; an empty icon out of range.
  static QIcon At(const std::vector<QIcon>& list, int index);

 private:
  std::vector<QIcon> grid_;
  std::vector<QIcon> card_;
};

}  // namespace gui
