#include "optimizer/work_matrices.h"

void WorkMatrices::allocate(std::uint32_t nodes) {
  release();
  lossMatrix = allocDoubleMatrix(nodes, nodes);
  metricMatrix = allocDoubleMatrix(nodes, nodes);
  nextHop = allocUIntMatrix(nodes, nodes);
  linkLoss = allocDoubleMatrix(nodes, nodes);
  linkLoad = allocDoubleMatrix(nodes, nodes);
  linkDelay = allocDoubleMatrix(nodes, nodes);
  classLoss = allocClassTensor(nodes, nodes);
  classLoad = allocClassTensor(nodes, nodes);
  classDelay = allocClassTensor(nodes, nodes);
  classCount = 1;
  nodeCount = nodes;
}

void WorkMatrices::release() {
  releaseMatrix(lossMatrix);
  releaseMatrix(metricMatrix);
  releaseMatrix(nextHop);
  releaseMatrix(linkLoss);
  releaseMatrix(linkLoad);
  releaseMatrix(linkDelay);
  releaseClassTensor(classLoss);
  releaseClassTensor(classLoad);
  releaseClassTensor(classDelay);
  lossMatrix = metricMatrix = linkLoss = linkLoad = linkDelay = nullptr;
  nextHop = nullptr;
  classLoss = classLoad = classDelay = nullptr;
  nodeCount = 0;
  classCount = 0;
}
